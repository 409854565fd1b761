// Logger tasking through the whole gateway: the sandbox runs vaza with a
// tasking file; simulated loggers in the LAN namespace hold records and
// answer (or refuse) each tasking step.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json task(const std::string& id, json channels) {
  return {{"task_id", id},         {"log_rate", "5M"},  {"radio_rate", "20M"}, {"sensor_scale", "1"},
          {"manual_start", false}, {"probe_type", "2"}, {"ch_props", std::move(channels)}};
}

json intChannel() {
  return {{"ch_type", "ch_int"}, {"enabled", true}, {"name", "room"}, {"enable_warning", true},
          {"warning_limits_low", 2.5}, {"warning_limits_high", 30}, {"warning_delay", 5}, {"enable_alarm", false},
          {"alarm_limits_low", 0}, {"alarm_limits_high", 35}, {"alarm_delay", 10}, {"sensor_scale_ch", "1"},
          {"probe_type_ch", "1"}, {"decimal_place", 2}, {"y_low", "0"}, {"y_high", "100"}, {"x_low", "4"},
          {"x_high", "20"}};
}

// Whether the set commands, in order, begin with these texts.
bool setCommandsBegin(const std::vector<std::string>& commands, const std::vector<std::string>& prefixes) {
  std::vector<std::string> sets;
  for (const auto& command : commands)
    if (command.rfind(R"({"set":)", 0) == 0) sets.push_back(command);
  if (sets.size() != prefixes.size()) return false;
  for (std::size_t i = 0; i < sets.size(); ++i)
    if (sets[i].rfind(prefixes[i], 0) != 0) return false;
  return true;
}

// A task carried out: records first, then every step, the task gone from the
// file and the position back at the start. A refused step: the task stays
// and the records still come.
TEST(WirelessTaskingE2e, TasksAreCarriedOutAfterTheRecordsAndRefusalsKeepThemPending) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}, {"LOG-2", "WX412"}}));
  box.writeSettings("wirelessDeviceTaskingConfiguration.json",
                    json{{"tasks", {task("LOG-1", json::array()), task("LOG-2", json::array()),
                                    task("LOG-1", {intChannel()})}}});
  box.startBroker();
  box.subscribe(wirelessTelemetryTopic);
  startSimulatedLogger(box, dir, "one", {{"sno", "LOG-1"}, {"periods", {{"1", 6}}}});
  startSimulatedLogger(box, dir, "two", {{"sno", "LOG-2"}, {"periods", {{"1", 4}}}, {"refuse", {"door"}}});
  box.startGateway();

  ASSERT_TRUE(waitForLoggerLog(box, "one", "^CLOSED$")) << box.gatewayOutput();
  const auto commands = loggerCommands(box, "one");
  const auto firstSet = std::find_if(commands.begin(), commands.end(),
                                     [](const std::string& c) { return c.rfind(R"({"set":)", 0) == 0; });
  EXPECT_TRUE(std::any_of(commands.begin(), firstSet,
                          [](const std::string& c) { return c == R"({"query":{"data":{"period":1,"record":1,"count":6}}})"; }));
  EXPECT_TRUE(setCommandsBegin(commands, {R"({"set":{"system":)", R"({"set":{"task":{"settings":)",
                                          R"({"set":{"task":{"door":)", R"({"set":{"task":{"ch_int":)",
                                          R"({"set":{"task":{"ch_ext1":)", R"({"set":{"task":"save"}})",
                                          R"({"set":{"clk":")", R"({"set":{"task":"init"}})",
                                          R"({"set":{"task":"start"}})"}))
      << box.processLog("one");
  // The last task of the logger is the one applied: its described channel.
  EXPECT_TRUE(std::count(commands.begin(), commands.end(),
                         R"({"set":{"task":{"ch_int":{"enable":true,"h_enable":true,"l_enable":true,"hh_enable":false,"ll_enable":false,"delay1":5,"delay2":10,"h":30.000000,"l":2.500000,"hh":35.000000,"ll":0.000000,"sensor_probe":2,"sensor_scale":1}}}})"));
  EXPECT_TRUE(box.waitForOutput("Device ID: LOG-1 Task Configuration complete!!!!!"));

  // Refused: the visit ends like a fetch, the task stays.
  ASSERT_TRUE(waitForLoggerLog(box, "two", "^CLOSED$"));
  EXPECT_TRUE(box.waitForOutput("Device ID: LOG-2 Task settings - FAILED!!"));
  EXPECT_EQ(loggerCommands(box, "two").back(), R"({"set":{"wifi":"off"}})");

  // Every record held before the tasking at the cloud; then the position
  // goes back to the start and both LOG-1 tasks leave the file.
  ASSERT_TRUE(eventually(60s, [&] {
    return cloudRecords(box, "LOG-1").size() >= 6 && cloudRecords(box, "LOG-2").size() >= 4;
  })) << box.gatewayOutput();
  ASSERT_TRUE(eventually(20s, [&] {
    json positions = json::parse(box.readSettings("wlDeviceRecords.json"), nullptr, false);
    return positions.is_object() && positions.value("LOG-1", json()) == json{{"last_period", 1}, {"last_record", 0}};
  })) << box.readSettings("wlDeviceRecords.json");
  ASSERT_TRUE(eventually(10s, [&] {
    json tasking = json::parse(box.readSettings("wirelessDeviceTaskingConfiguration.json"), nullptr, false);
    return tasking.is_object() && tasking["tasks"].size() == 1;
  }));
  EXPECT_EQ(json::parse(box.readSettings("wirelessDeviceTaskingConfiguration.json"))["tasks"][0]["task_id"], "LOG-2");
}

}  // namespace
