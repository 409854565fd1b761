// Wireless loggers meeting the whole gateway: the sandbox runs the built vaza
// with a wireless device file, and simulated loggers (tests/logger_sim) in the
// LAN namespace connect to it at 198.51.100.1:10050.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool received(const std::vector<std::string>& commands, const std::string& prefix) {
  return std::any_of(commands.begin(), commands.end(),
                     [&](const std::string& command) { return command.rfind(prefix, 0) == 0; });
}

// One gateway, five loggers at once: one it does not know, one whose clock
// shows 1970 and whose logging was interrupted, one that splits its replies,
// one that drops the connection in the middle and comes back, and one that
// stops answering. The server serves them all side by side.
TEST(WirelessConnectionE2e, LoggersAreIdentifiedRepairedAndServedSideBySide) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json",
                    wirelessDevices({{"LOG-1", "WX416"}, {"LOG-2", "WX414"}, {"LOG-3", "WX412"}, {"LOG-4", "WX416"}}));
  startSimulatedLogger(box, dir, "stalled", {{"sno", "LOG-4"}, {"stall_at", 1}});
  startSimulatedLogger(box, dir, "unknown", {{"sno", "NOPE-9"}});
  startSimulatedLogger(box, dir, "repaired",
                       {{"sno", "LOG-1"}, {"clock", "01-Jan-1970 00:02:00"}, {"logging_status", false},
                        {"logging_interrupted", true}, {"battery_status", "low"}});
  startSimulatedLogger(box, dir, "split", {{"sno", "LOG-2"}, {"split", 4}, {"battery_status", "dead"}});
  startSimulatedLogger(box, dir, "dropped",
                       {{"sno", "LOG-3"}, {"disconnect_at", 2}, {"visits", 2}, {"battery_status", "ok"}});
  box.startGateway();

  ASSERT_TRUE(waitForLoggerLog(box, "unknown", "^CLOSED$")) << box.gatewayOutput();
  EXPECT_EQ(loggerCommands(box, "unknown"), std::vector<std::string>{R"({"query":"id"})"});

  ASSERT_TRUE(waitForLoggerLog(box, "repaired", "^CLOSED$")) << box.processLog("repaired");
  const auto repaired = loggerCommands(box, "repaired");
  EXPECT_TRUE(received(repaired, R"({"set":{"clk":")")) << box.processLog("repaired");
  EXPECT_TRUE(received(repaired, R"({"set":{"task":"start"}})"));
  EXPECT_EQ(std::count(repaired.begin(), repaired.end(), R"({"query":"status"})"), 3);
  EXPECT_TRUE(box.waitForOutput("Device clock was reset to current time"));
  EXPECT_TRUE(box.waitForOutput("Start Logging - initiated logging"));
  EXPECT_TRUE(box.waitForOutput("^Device battery status is : low$"));

  ASSERT_TRUE(waitForLoggerLog(box, "split", "^CLOSED$"));
  EXPECT_TRUE(received(loggerCommands(box, "split"), R"({"query":"status"})"));
  EXPECT_TRUE(box.waitForOutput("^Device battery status is : dead$"));

  ASSERT_TRUE(waitForLoggerLog(box, "dropped", "^DONE$"));
  EXPECT_TRUE(box.waitForOutput("^Device battery status is : ok$"));

  // The stalled logger still holds its connection; nothing else waited on it.
  EXPECT_EQ(box.processLog("stalled").find("CLOSED"), std::string::npos);
  EXPECT_TRUE(box.gatewayRunning());
}

}  // namespace
