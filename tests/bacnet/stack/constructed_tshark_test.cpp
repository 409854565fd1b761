// What the encoders write for the constructed datatypes, as Wireshark's
// BACnet dissector reads it: every value of the shared table, decoded and
// encoded again, in the ReadProperty-ACK of its own property. Nothing may be
// malformed, and where the dissector knows the property it shows the values.

#include <gtest/gtest.h>

#include <map>

#include "constructed_rows.h"
#include "support/tshark_oracle.h"

namespace {

using namespace constructed_rows;

// Lines tshark prints for the rows, in order.
const std::map<std::string, std::vector<std::string>> kShown = {
    {"recipients", {"DeviceIdentifier: device, 5", "network-number(Unsigned) 5", "IPV4: 192.168.1.10"}},
    {"calendar entries",
     {"Date: March 1, 2024", "Start Date: December 24, 2024", "End Date: December 26, 2024",
      "odd month days numbered 29-31, Sunday"}},
    {"object property reference", {"ObjectIdentifier: analog-output, 1", "arrayIndex: (Unsigned) 3"}},
    {"destinations",
     {"valid Days: (Bit String) (TTTTTTT)", "to time: 11:59:59.99 P.M.", "ProcessIdentifier: 7",
      "transitions: (Bit String) (TTT)", "valid Days: (Bit String) (FTTTTTF)", "ProcessIdentifier: 8"}},
    {"read access specifications", {"Property Identifier: status-flags (111)", "property Array Index (Unsigned) 2"}},
    {"weekly schedule", {"Monday", "Time: 8:00:00.0 A.M.", "Time: 5:00:00.0 P.M.", "Sunday"}},
    {"exception schedule",
     {"Date: December 25, 2024", "Value: 20.000000 (Real)", "event priority: (Unsigned) 5",
      "ObjectIdentifier: calendar, 1", "event priority: (Unsigned) 10"}},
    {"device object references", {"DeviceIdentifier: device, 5", "ObjectIdentifier: analog-output, 2"}},
    {"date range", {"effective-period: January 1, 2024", "effective-period: December 31, 2024"}},
    {"event time stamps",
     {"TO-OFFNORMAL timestamp: 12:00:00.0 P.M.", "TO-FAULT timestamp: (Unsigned) 5", "TO-NORMAL timestamp"}},
    {"action lists",
     {"Priority: (Unsigned) 8", "Post Delay: (Unsigned) 10", "Write Successful: TRUE", "Present Value (enum index): 1",
      "Quit On Failure: TRUE"}},
    {"read access results", {"Present Value (real): 20", "Error Code: unknown-property (32)"}},
    {"COV subscriptions",
     {"ProcessIdentifier: 7", "COV Increment: 0.500000 (Real)", "ProcessIdentifier: 300",
      "property Array Index (Unsigned) 1", "Time Remaining: (Unsigned) 0"}},
    {"log records",
     {"real value: 21.500000 (Real)", "fault = TRUE", "log-disabled = TRUE", "Error Code: unknown-property (32)",
      "signed value: (Signed) -1", "time change: 1.500000 (Real)"}},
    {"authentication factor formats", {"vendor-id: (Unsigned) 7", "vendor-format: (Unsigned) 8"}},
    {"key sets", {"key-revision: (Unsigned) 1", "key-id: (Unsigned) 4", "key-revision: (Unsigned) 2"}},
    {"process identifier selection", {"process-identifier-filter: (Unsigned) 7"}},
    {"event notification subscriptions", {"Process Identifier: (Unsigned) 7", "Time Remaining: (Unsigned) 120"}},
    {"lighting command, every field",
     {"operation:  step-down (4)", "target-level: 50.000000 (Real)", "fade-time: (Unsigned) 100",
      "priority: (Unsigned) 8"}},
    {"channel value, a lighting command", {"operation:  fade-to (1)", "target-level: 50.000000 (Real)"}},
};

TEST(ConstructedTsharkOracle, EncodedValuesDissectWithNothingMalformed) {
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  std::vector<Row> rows = constructedRows();
  std::vector<tshark_oracle::Octets> frames;
  for (const Row& row : rows) {
    Decoded d(row.objtype, row.pid, row.value);
    std::optional<Octets> wire = encoded(row.objtype, row.pid, &d.value);
    ASSERT_TRUE(wire) << row.name;
    frames.push_back(tshark_oracle::readPropertyAck(objectId(row.objtype), row.pid, *wire));
  }
  std::string text = tshark_oracle::dissect(frames);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;
  // Each frame's lines are looked for in that frame's part of the text.
  std::vector<size_t> starts;
  for (size_t at = text.find("\nFrame "); at != std::string::npos; at = text.find("\nFrame ", at + 1))
    starts.push_back(at);
  ASSERT_EQ(starts.size(), rows.size()) << text;
  starts.push_back(text.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto shown = kShown.find(rows[i].name);
    if (shown == kShown.end()) continue;
    size_t at = starts[i];
    for (const std::string& line : shown->second) {
      size_t found = text.find(line, at);
      EXPECT_TRUE(found < starts[i + 1]) << "\"" << line << "\" of " << rows[i].name;
      if (found < starts[i + 1]) at = found + line.size();
    }
  }
}

}  // namespace
