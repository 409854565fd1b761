// What the encoders write for the constructed datatypes, as Wireshark's
// BACnet dissector reads it: every value of the shared table, decoded and
// encoded again, in the ReadProperty-ACK of its own property, and every
// notification as a ConfirmedEventNotification. Nothing may be malformed,
// and where the dissector knows the property it shows the values.

#include <gtest/gtest.h>

#include <map>

#include "bacnet/stack/record_tables.h"
#include "event_rows.h"
#include "support/bacnet_frames.h"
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
    {"read-access lists", {"Property Identifier: status-flags (111)", "property Array Index (Unsigned) 2"}},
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
    {"change of bitstring",
     {"event parameters (0) change-of-bitstring", "Time Delay (hh.mm.ss): 0.00.10", "bitstring value: (Bit String) (TFFF)",
      "bitstring value: (Bit String) (FTFF)"}},
    {"change of state", {"event parameters (1) change-of-state", "event-type:  out-of-range (5)", "binary-value:  active (1)"}},
    {"change of value, increment", {"referenced Property Increment: 0.500000 (Real)"}},
    {"floating limit", {"low diff limit: 1.000000 (Real)", "high diff limit: 2.000000 (Real)", "deadband: 0.500000 (Real)"}},
    {"change of life safety", {"life safety alarm value:  fault (3)", "alarm value:  pre-alarm (1)"}},
    {"buffer ready", {"notification-threshold: (Unsigned) 100", "previous-notification-count: (Unsigned) 7"}},
    {"access event", {"access event:  granted (1)", "access event:  muster (2)"}},
    {"double out of range", {"low limit: -1.500000 (Double)", "high limit: 99.250000 (Double)"}},
    {"signed out of range", {"low limit: (Signed) -10", "deadband: (Unsigned) 200"}},
    {"change of status flags", {"selected flags: (Bit String) (TFTF)"}},
    {"fault character string", {"fault value: UTF-8 'open'", "fault value: UTF-8 'short'"}},
    {"fault life safety", {"fault value:  pre-alarm (1)", "fault value:  alarm (2)"}},
    {"fault status flags", {"fault parameters (5) fault-status-flags", "Property Identifier: status-flags (111)"}},
    {"notification, change of bitstring",
     {"Notification Class: (Unsigned) 10", "Priority: (Unsigned) 100", "To State: high-limit (3)",
      "notification parameters (0) change-of-bitstring"}},
};

// The notification of each event-log record of the table, on its own as the
// service data of a ConfirmedEventNotification, and what tshark shows of its
// event values.
const std::map<std::string, std::vector<std::string>> kNotified = {
    {"notification, change of bitstring", {"referenced-bitstring: (Bit String) (TTTT)", "status-flags: (Bit String) (FTFF)"}},
    {"notification, change of value", {"changed-value: 21.500000 (Real)"}},
    {"notification, command failure", {"Present Value (enum index): 1", "feedback-value: (Unsigned) 0"}},
    {"notification, floating limit", {"setpoint-value: 20.000000 (Real)", "error-limit: 1.000000 (Real)"}},
    {"notification, complex event type", {"Present Value (real): 1", "property Array Index (Unsigned) 3"}},
    {"notification, extended", {"extended-event-type: (Unsigned) 5", "parameters: UTF-8 'x'"}},
    {"notification, buffer ready", {"previous-notification: (Unsigned) 10", "current-notification: (Unsigned) 20"}},
    {"notification, double out of range", {"exceeding-value: 35.500000 (Double)", "exceeded-limit: 30.000000 (Double)"}},
    {"notification, signed out of range", {"exceeding-value: (Signed) -5", "deadband: (Unsigned) 200"}},
    {"notification, change of character string", {"changed-value: UTF-8 'fire'", "alarm-value: UTF-8 'smoke'"}},
    {"notification, change of reliability", {"reliability: unreliable-other (7)", "Property Identifier: object-property-reference (78)"}},
    {"acknowledgement of a proprietary event type",
     {"Event Type: Unknown (258)", "message Text: UTF-8 'acknowledged'", "Notify Type: ack-notification (2)"}},
};

// Each frame's lines are looked for, in order, in that frame's part of the
// dissection.
void expectShown(const std::string& text, const std::vector<std::string>& names,
                 const std::map<std::string, std::vector<std::string>>& shown) {
  // Every "\nFrame " header marks where a frame's part of the dissection begins, so frame i's part
  // runs from starts[i] up to frame i+1's header.
  std::vector<size_t> starts;
  for (size_t at = text.find("\nFrame "); at != std::string::npos; at = text.find("\nFrame ", at + 1))
    starts.push_back(at);
  // One header per frame sent is required: a frame tshark dropped or split would shift every later
  // name onto another frame's part. The whole dissection is printed to show which frame went
  // wrong.
  ASSERT_EQ(starts.size(), names.size()) << text;
  // The text's size, pushed as a last start, bounds the final frame's part like the others. For
  // three frames, starts[3] is the end of the text.
  starts.push_back(text.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto lines = shown.find(names[i]);
    // A row with no entry in the map is still dissected and still checked for malformed flags;
    // only no lines are looked for in its part.
    if (lines == shown.end()) continue;
    size_t at = starts[i];
    for (const std::string& line : lines->second) {
      // Each search begins just past the previous match, so the lines must appear in the listed
      // order. A line printed only in a later frame counts as missing, because it is found at or
      // beyond starts[i + 1].
      size_t found = text.find(line, at);
      // A line not found at all gives npos, which is above every bound, so it fails here as well.
      EXPECT_TRUE(found < starts[i + 1]) << "\"" << line << "\" of " << names[i];
      // After a miss the cursor stays at the last match, so the remaining lines are still looked
      // for rather than all failing after it.
      if (found < starts[i + 1]) at = found + line.size();
    }
  }
}

TEST(ConstructedTsharkOracle, EncodedValuesDissectWithNothingMalformed) {
  // Without both tools the test is skipped, not failed.
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  std::vector<Octets> frames;
  std::vector<std::string> names;
  // Each value is decoded and encoded again, so tshark reads what the encoder writes, not the
  // table's own octets.
  for (const Row& row : allRows()) {
    Decoded d(row.objtype, row.pid, row.value);
    std::optional<Octets> wire = encoded(row.objtype, row.pid, &d.value);
    // An empty optional means the encoder produced nothing for this value, and the test stops,
    // naming the row.
    ASSERT_TRUE(wire) << row.name;
    // Each value is sent as instance 1 of its row's object type, in the ACK of the row's own
    // property, so the dissector can name the property.
    frames.push_back(bacnet_frames::readPropertyAckFrame(frObjectId(row.objtype, 1), row.pid, *wire));
    names.push_back(row.name);
  }
  // All frames go to tshark in one run. names keeps the same order, so expectShown pairs frame i
  // with row i.
  std::string text = tshark_oracle::dissect(frames);
  ASSERT_FALSE(text.empty());
  // Any flag in any frame fails the test, and the full dissection is printed.
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;
  expectShown(text, names, kShown);
}

// The notification a record holds, as the encoder writes it, is the one the
// record was decoded from.
TEST(ConstructedTsharkOracle, NotificationsDissectAsConfirmedEventNotifications) {
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  std::vector<Octets> frames;
  std::vector<std::string> names;
  for (const Row& row : eventRows()) {
    // Only event rows that carry notification octets take part here.
    if (row.notification.empty()) continue;
    Decoded d(row.objtype, row.pid, row.value);
    // The record is read only after its decoding succeeded.
    ASSERT_EQ(d.result, 0u) << row.name;
    bag b;
    bagInit(&b);
    // Only the notification field of the decoded event-log record is encoded, using the
    // notification field table.
    ASSERT_EQ(frEncodeRecord(&b, record<frEventLogRecord>(d.value).datum.notification, &frNotificationFields), 0);
    // The encoder's octets must equal the table's notification octets.
    EXPECT_EQ(Octets(b.bagP, b.bagP + b.bagUsed), row.notification) << row.name;
    // The bag is emptied before the next row; its octets were already copied for the comparison
    // above.
    bagEmpty(&b);
    // The frame carries the table's octets, and the line above makes them equal to the encoder's,
    // so the dissection holds for the encoder's output too.
    frames.push_back(bacnet_frames::confirmedEventNotificationFrame(row.notification));
    names.push_back(row.name);
  }
  std::string text = tshark_oracle::dissect(frames);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;
  // The rows are looked up in kNotified, which lists each notification's event values rather than
  // the property lines.
  expectShown(text, names, kNotified);
}

}  // namespace
