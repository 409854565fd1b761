// Numbers too large for a double in what the gateway reads: the sandbox runs
// vaza with one configured logger, the cloud broker, and a simulated logger
// (tests/logger_sim) in the LAN namespace. Such a number makes its file
// unusable like any malformed JSON, and leaves out the one reading of a
// logger's reply that holds it; nothing else stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string corrupted = "emergency Corrupted Configuration File!$";
// The serial-number and Modbus files are absent here: two lines each.
constexpr int absentFilesLines = 4;

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

bool askedForRecords(const Sandbox& box, const std::string& name) {
  const auto commands = loggerCommands(box, name);
  return std::any_of(commands.begin(), commands.end(),
                     [](const std::string& command) { return command.find(R"("data")") != std::string::npos; });
}

struct OverflowCase {
  const char* what;
  std::string file;
  std::string content;
  bool served;     // the logger is still fetched
  int corruptedAtLeast;  // lines, the absent files' included
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.what; }

class WirelessOverflowE2e : public testing::TestWithParam<OverflowCase> {};

TEST_P(WirelessOverflowE2e, AFileWithSuchANumberIsCorruptedAndTheGatewayGoesOn) {
  SKIP_WITHOUT_SANDBOX();
  const OverflowCase& c = GetParam();
  TempDir dir;
  Sandbox box;
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
  box.writeSettings(c.file, c.content);
  box.startBroker();
  startSimulatedLogger(box, dir, "logger", {{"sno", "LOG-1"}, {"periods", {{"1", 5}}}});
  box.startGateway();

  ASSERT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/")) << box.gatewayOutput();
  ASSERT_TRUE(waitForLoggerLog(box, "logger", "^CLOSED$")) << box.gatewayOutput();
  EXPECT_EQ(askedForRecords(box, "logger"), c.served) << box.processLog("logger");
  EXPECT_GE(box.countOutput(corrupted), c.corruptedAtLeast) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("terminate called"), 0) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WirelessOverflowE2e,
    testing::Values(
        OverflowCase{"Main",
                     "tuko.json",
                     replaced(wirelessGatewaySettings().dump(), R"("pollrate":10)", R"("pollrate":1e999)"),
                     true, absentFilesLines + 2},
        OverflowCase{"Tasking", "wirelessDeviceTaskingConfiguration.json", R"({"tasks":[],"x":1e999})", true,
                     absentFilesLines + 2},
        // No logger configured: the simulated one is turned away after its identity.
        OverflowCase{"Devices",
                     "wirelessDeviceConfiguration.json",
                     replaced(wirelessDevices({{"LOG-1", "WX416"}}).dump(), R"("tcpport":70000)",
                              R"("tcpport":1e999)"),
                     false, absentFilesLines + 2},
        // Read at identification: the logger is fetched from its first record.
        OverflowCase{"Positions", "wlDeviceRecords.json", R"({"LOG-1":{"last_period":1,"last_record":1e999}})",
                     true, absentFilesLines + 1}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.what); });

// A reading with such a number, sent again at every visit, is left out of
// its record alone: the record (by its other readings) and the rest of the
// reply reach the cloud at the first visit, and the next visit asks for none
// of them again.
TEST(WirelessOverflowReplyE2e, AReadingWithSuchANumberIsLeftOutAndTheRecordsGoOn) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
  box.startBroker();
  box.subscribe(wirelessTelemetryTopic);
  startSimulatedLogger(box, dir, "logger",
                       {{"sno", "LOG-1"}, {"periods", {{"1", 12}}}, {"overflow", "1/5"}, {"visits", 2},
                        {"revisit_ms", 500}});
  box.startGateway();

  ASSERT_TRUE(waitForLoggerLog(box, "logger", "^DONE$", 1, 30s)) << box.processLog("logger");
  EXPECT_TRUE(box.waitForOutput("Record 1/5 of LOG-1 holds readings too large for a number, left out: ch_ext1 1e999",
                                1s))
      << box.gatewayOutput();
  std::set<long long> arrived;
  json fifth;
  ASSERT_TRUE(eventually(60s, [&] {
    arrived.clear();
    for (const auto& [ts, values] : cloudRecords(box, "LOG-1")) {
      arrived.insert(values.value("user_defined2", 0LL));
      if (!values.contains("user_defined2")) fifth = values;
    }
    return arrived.size() >= 12;
  })) << arrived.size();
  for (long long record = 10001; record <= 10012; ++record)
    EXPECT_EQ(arrived.count(record), record == 10005 ? 0u : 1u) << record;
  EXPECT_EQ(fifth, json::parse(R"({"user_defined1":22.5,"user_defined7":75})"));
  const std::vector<std::string> commands = loggerCommands(box, "logger");
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.find(R"("data")") != std::string::npos; }),
            2)
      << "records 1 to 8 and 9 to 12, at the first visit only";
  EXPECT_TRUE(box.gatewayRunning());
}

}  // namespace
