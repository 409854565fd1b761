// The tasking file: which logger gets which configuration, and the errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/device/wireless/wireless_brenic.h"
#include "application/device/wireless/wireless_device_list_loader.h"

namespace {

using nlohmann::json;

// Builds a channel with every property set. The probe type decides how the limits are scaled, and
// x_low can be replaced to test scaling and unreadable text.
json channel(const std::string& type, const std::string& probe, const std::string& xLow = "4") {
  return {{"ch_type", type},          {"enabled", true},          {"name", type + "-name"},
          {"enable_warning", true},   {"warning_limits_low", 2.5}, {"warning_limits_high", 30},
          {"warning_delay", 5},       {"enable_alarm", false},    {"alarm_limits_low", 0},
          {"alarm_limits_high", 35},  {"alarm_delay", 10},        {"sensor_scale_ch", "1"},
          {"probe_type_ch", probe},   {"decimal_place", 2},       {"y_low", "0"},
          {"y_high", "100"},          {"x_low", xLow},            {"x_high", "20"}};
}

// The task_id is matched against the loggers' serial numbers.
json taskFor(const std::string& id, json channels = json::array()) {
  return {{"task_id", id},   {"log_rate", "5M"},     {"radio_rate", "20M"}, {"sensor_scale", "1"},
          {"manual_start", true}, {"probe_type", "2"}, {"ch_props", std::move(channels)}};
}

// Two loggers, A1 and B2, share one client. load returns the LoaderError text, or an empty string
// when the file loads.
class TaskingLoader : public ::testing::Test {
 protected:
  std::string load(const json& file) {
    try {
      loadWirelessTasks(file, {&a1, &b2});
    } catch (const LoaderError& e) {
      return e.what();
    }
    return "";
  }
  Wirelessclient client{0};
  std::string type = "Wireless Environment Sensor";
  wirelessBrenic a1{&client, type};
  wirelessBrenic b2{&client, type};
  void SetUp() override {
    a1.SetSerialNumber("A1");
    b2.SetSerialNumber("B2");
  }
};

TEST_F(TaskingLoader, TasksGoToTheirLoggersWithScaledLimits) {
  // Task "Z9" names no logger and is passed over without an error, so B2 stays without tasking.
  ASSERT_EQ(load({{"tasks", {taskFor("A1", {channel("ch_int", "1"), channel("ch_ext1", "2"), channel("ch_ext2", "x", "abc")}),
                              taskFor("Z9")}}}),
            "");
  EXPECT_TRUE(a1.getInitTasking());
  EXPECT_FALSE(b2.getInitTasking());
  const brenicTaskingStuct task = a1.getBrenicTaskingStuct();
  EXPECT_TRUE(task.manual_start);
  EXPECT_EQ(task.radio_rate, "20M");
  std::vector<std::pair<std::string, std::string>> limits;
  for (const auto& ch : task.lstCh_struct) limits.emplace_back(ch.x_low, ch.x_high);
  // Worked limits: probe "1" turns x_low 4 into 4000000 (times a million); probe "2" turns it into
  // 4000 (times a thousand); probe "x" leaves x_high 20 unscaled, and the unreadable x_low "abc"
  // is stored as 0.
  EXPECT_EQ(limits, (std::vector<std::pair<std::string, std::string>>{
                        {"4000000.000000", "20000000.000000"}, {"4000.000000", "20000.000000"}, {"0.000000", "20.000000"}}));
}

TEST_F(TaskingLoader, MalformedTasksAreLoaderErrorsAndEarlierTasksStay) {
  json badChannel = channel("ch_int", "1");
  badChannel["enabled"] = "yes";
  json hugeLimit = channel("ch_int", "1");
  // 1e300 does not fit in a float, so it must be refused.
  hugeLimit["alarm_limits_high"] = 1e300;
  // 1e37 millionths: a float, but not once scaled.
  json hugeScaled = channel("ch_int", "1", "1e37");
  json noRate = taskFor("B2");
  noRate.erase("log_rate");
  struct Case {
    const char* name;
    json file;
    std::string error;  // prefix
  };
  // In each case a valid A1 task comes first and a faulty B2 task second. This shows that A1's
  // tasking survives the later failure.
  const std::vector<Case> cases = {
      {"channel flag as text", {{"tasks", {taskFor("A1"), taskFor("B2", {badChannel})}}},
       "Invalid Channel properties details details: "},
      {"limit beyond a float", {{"tasks", {taskFor("A1"), taskFor("B2", {hugeLimit})}}},
       "Invalid Channel properties details details: alarm_limits_high is beyond the range of a limit"},
      {"scaled limit beyond a float", {{"tasks", {taskFor("A1"), taskFor("B2", {hugeScaled})}}},
       "Invalid Channel properties details details: x_low is beyond the range of a limit"},
      {"task without log rate", {{"tasks", {taskFor("A1"), noRate}}}, "Failed to fetch wireless device task information: "},
      {"task not an object", {{"tasks", {taskFor("A1"), 5}}}, "Failed to fetch wireless device task information: "},
      {"channels not a list", {{"tasks", {taskFor("A1"), taskFor("B2", json{{"a", 1}})}}},
       "Failed to fetch wireless device task information: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are cleared before each load, so a set flag on A1 can only come from this load.
    a1.setInitTasking(false);
    b2.setInitTasking(false);
    EXPECT_EQ(load(c.file).substr(0, c.error.size()), c.error);
    EXPECT_TRUE(a1.getInitTasking());
    EXPECT_FALSE(b2.getInitTasking());
  }
  // A top-level array is refused with the tasking-file prefix, but an empty task list loads
  // without error.
  EXPECT_EQ(load(json::array()).rfind("Invalid wireless tasking file: ", 0), 0u);
  EXPECT_EQ(load({{"tasks", json::array()}}), "");
}

}  // namespace
