// The tasking commands by model, octet for octet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/wireless/logger_tasking_commands.h"

namespace {

using namespace TaskingCommand;

// Built fresh for each test, so each one starts from sensor_scale "2" and probe_type "7". Where an
// expected command shows sensor_scale 2 or sensor_probe 7, that value came from this task. Other
// values, such as WX413 ch_ext2's scale 1 or WX415's probe 1, do not come from it.
brenicTaskingStuct task() {
  brenicTaskingStuct t;
  t.sensor_scale = "2";
  t.probe_type = "7";
  return t;
}

// Expected texts are compared octet for octet, spacing included. setSystem puts its rate string in
// as given. taskSettings writes the id quoted, as "4711", and manual_start as a bare boolean.
TEST(TaskingCommands, FixedCommands) {
  EXPECT_EQ(setSystem("20M"),
            R"({"set":{"system":{"speaker":true,"alarm_led":true,"radio_rate":"20M","wifi_on_time":{"enable": false,}}}})");
  EXPECT_EQ(taskSettings(4711, false, "5M"),
            R"({"set":{"task":{"settings":{"id":"4711","manual_start":false,"log_rate":"5M"}}}})");
  EXPECT_EQ(door(), R"({"set":{"task":{"door":{"enable":false,"average_period":60,"open_alarm_enable":)" +
                        std::string(52, ' ') + R"(true,"open_alarm":44,"average_alarm_enable":true,"average_alarm":15}}}})");
}

// The same channel description is sent under each model, so the expectations show what each model
// takes from it. The warning limits become h and l, and the alarm limits become hh and ll, all
// printed with six decimals (2.5f becomes 2.500000). warning_delay becomes delay1 and alarm_delay
// becomes delay2. hh_enable and ll_enable stay false although alarm limits are set.
TEST(TaskingCommands, DescribedChannels) {
  brenicTaskingChannelStuct ch;
  ch.ch_type = "ch_int";
  ch.enabled = true;
  ch.enable_warning = true;
  ch.warning_limits_low = 2.5f;
  ch.warning_limits_high = 30;
  ch.alarm_limits_low = 0;
  ch.alarm_limits_high = 35;
  ch.warning_delay = 5;
  ch.alarm_delay = 10;
  ch.sensor_scale_ch = "9";
  ch.probe_type_ch = "3";
  ch.decimal_place = 2;
  ch.x_low = "4000.000000";
  ch.x_high = "20000.000000";
  ch.y_low = "0";
  ch.y_high = "100";
  brenicTaskingStuct config = task();
  // The task's scale "1" differs from the channel's "9", so each case shows its source: WX412
  // takes the task's 1 and WX413 takes the channel's 9.
  config.sensor_scale = "1";
  const std::string limits =
      R"({"enable":true,"h_enable":true,"l_enable":true,"hh_enable":false,"ll_enable":false,"delay1":5,"delay2":10,"h":30.000000,"l":2.500000,"hh":35.000000,"ll":0.000000)";
  EXPECT_EQ(channel("WX412", "ch_int", config, ch), R"({"set":{"task":{"ch_int":)" + limits + R"(,"sensor_scale":1}}}})");
  EXPECT_EQ(channel("WX413", "ch_int", config, ch), R"({"set":{"task":{"ch_int":)" + limits + R"(,"sensor_scale":9}}}})");
  // WX416 on ch_ext1 takes both probe (7) and scale (1) from the task, not the channel.
  EXPECT_EQ(channel("WX416", "ch_ext1", config, ch),
            R"({"set":{"task":{"ch_ext1":)" + limits + R"(,"sensor_probe":7,"sensor_scale":1}}}})");
  // WX415 takes probe and scale from the channel and adds dp and the scaling points. The x strings
  // appear unquoted exactly as given (4000.000000).
  EXPECT_EQ(channel("WX415", "ch_int", config, ch),
            R"({"set":{"task":{"ch_int":)" + limits +
                R"(,"sensor_probe":3,"sensor_scale":9,"dp":2,"xl":4000.000000,"xh":20000.000000,"yl":0,"yh":100}}}})");
  // On ch_ext2, WX415 writes no sensor_scale at all.
  EXPECT_EQ(channel("WX415", "ch_ext2", config, ch),
            R"({"set":{"task":{"ch_ext2":)" + limits +
                R"(,"sensor_probe":3,"dp":2,"xl":4000.000000,"xh":20000.000000,"yl":0,"yh":100}}}})");
}

TEST(TaskingCommands, DefaultChannels) {
  const std::string off = R"("l_enable":false,"hh_enable":false,"ll_enable":false,"delay1":0,"delay2":0)";
  // Expected default text: everything disabled and zero, with `gap` spaces on both sides of the
  // `off` run. Most cases use a gap of 53; WX412 ch_ext4 uses 57.
  auto spaced = [&](const std::string& name, std::size_t gap, const std::string& tail) {
    return R"({"set":{"task":{")" + name + R"(":{"enable":false,"h_enable":false,)" + std::string(gap, ' ') + off +
           std::string(gap, ' ') + R"(,"h":0,"l":0,"hh":0,"ll":0)" + tail + "}}}}";
  };
  EXPECT_EQ(defaultChannel("WX416", "ch_ext1", task()), spaced("ch_ext1", 53, R"(,"sensor_scale":2)"));
  EXPECT_EQ(defaultChannel("WX414", "ch_ext3", task()), spaced("ch_ext3", 53, R"(,"sensor_probe":7,"sensor_scale":2)"));
  EXPECT_EQ(defaultChannel("WX412", "ch_ext4", task()), spaced("ch_ext4", 57, R"(,"sensor_scale":2)"));
  EXPECT_EQ(defaultChannel("WX413", "ch_int", task()), spaced("ch_int", 53, R"(,"sensor_scale":2)"));
  EXPECT_EQ(defaultChannel("WX413", "ch_ext2", task()), spaced("ch_ext2", 53, R"(,"sensor_scale":1)"));

  // WX415 defaults carry no padding, dp 3 and fixed scaling, and ignore the task's probe 7. xl is
  // 0.000000 on every channel except ch_ext2, where it is 0.
  const std::string wx415 =
      R"(":{"enable":false,"h_enable":false,"l_enable":false,"hh_enable":false,"ll_enable":false,"delay1":0,"delay2":0,"h":0,"l":0,"hh":0,"ll":0,)";
  EXPECT_EQ(defaultChannel("WX415", "ch_int", task()),
            R"({"set":{"task":{"ch_int)" + wx415 + R"("sensor_scale":1,"dp":3,"xl":0.000000,"xh":10000,"yl":0,"yh":30000}}}})");
  for (const char* name : {"ch_ext1", "ch_ext3", "ch_ext4"})
    EXPECT_EQ(defaultChannel("WX415", name, task()), R"({"set":{"task":{")" + std::string(name) + wx415 +
                                                         R"("sensor_probe":1,"dp":3,"xl":0.000000,"xh":10000,"yl":0,"yh":30000}}}})");
  EXPECT_EQ(defaultChannel("WX415", "ch_ext2", task()),
            R"({"set":{"task":{"ch_ext2)" + wx415 + R"("sensor_probe":1,"dp":3,"xl":0,"xh":10000,"yl":0,"yh":30000}}}})");
}

}  // namespace
