/*
 * Builds the logger tasking commands as JSON text by joining string pieces rather than through a
 * JSON library, so every octet, blank and comma comes out exactly as written here. Each function
 * returns one whole command. channel and defaultChannel pick their fields from the model name and
 * the channel name. Inserted strings go in unescaped and, where the template gives no quotes,
 * unquoted, so callers pass text that already reads as JSON in that place.
 */
#include "application/wireless/logger_tasking_commands.h"

#include "application/text/fixed_text.h"

namespace TaskingCommand {

namespace {

// Bare JSON literals, never quoted, wherever a boolean goes.
std::string flag(bool value) { return value ? "true" : "false"; }

// Runs of n spaces, used where a command has to carry blanks.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

}  // namespace

std::string setSystem(const std::string& radioRate) {
  // radioRate is placed between quotes as given; everything else in the command is fixed.
  return R"({"set":{"system":{"speaker":true,"alarm_led":true,"radio_rate":")" + radioRate +
         R"(","wifi_on_time":{"enable": false,}}}})";
}

std::string taskSettings(int id, bool manualStart, const std::string& logRate) {
  // The id goes out quoted although it is an int, while manual_start is a bare boolean. For
  // example, id 3, manualStart false and logRate "60" give
  // {"set":{"task":{"settings":{"id":"3","manual_start":false,"log_rate":"60"}}}}.
  return R"({"set":{"task":{"settings":{"id":")" + std::to_string(id) + R"(","manual_start":)" + flag(manualStart) +
         R"(,"log_rate":")" + logRate + R"("}}}})";
}

std::string door() {
  // Takes no arguments: the command is fixed, including the 52 blanks after "open_alarm_enable":.
  return R"({"set":{"task":{"door":{"enable":false,"average_period":60,"open_alarm_enable":)" + blanks(52) +
         R"(true,"open_alarm":44,"average_alarm_enable":true,"average_alarm":15}}}})";
}

std::string channel(const std::string& model, const std::string& name, const brenicTaskingStuct& task,
                    const brenicTaskingChannelStuct& settings) {
  const bool wx415 = model == "WX415";
  std::string probe = task.probe_type;
  // Probe: WX412 and WX413 send none, WX415 uses the channel's own probe, and every other model
  // uses the task's probe. Scale: WX413 and WX415 take it from the channel, every other model from
  // the task.
  if (model == "WX412" || model == "WX413") probe.clear();
  if (wx415) probe = settings.probe_type_ch;
  const std::string scale = model == "WX413" || wx415 ? settings.sensor_scale_ch : task.sensor_scale;

  // h_enable and l_enable both follow enable_warning, and hh_enable and ll_enable both follow
  // enable_alarm. The four limits are written through formatFixed.
  std::string command = R"({"set":{"task":{")" + name + R"(":{"enable":)" + flag(settings.enabled) +
                        R"(,"h_enable":)" + flag(settings.enable_warning) + R"(,"l_enable":)" +
                        flag(settings.enable_warning) + R"(,"hh_enable":)" + flag(settings.enable_alarm) +
                        R"(,"ll_enable":)" + flag(settings.enable_alarm) + R"(,"delay1":)" +
                        std::to_string(settings.warning_delay) + R"(,"delay2":)" +
                        std::to_string(settings.alarm_delay) + R"(,"h":)" + formatFixed(settings.warning_limits_high) +
                        R"(,"l":)" + formatFixed(settings.warning_limits_low) + R"(,"hh":)" +
                        formatFixed(settings.alarm_limits_high) + R"(,"ll":)" + formatFixed(settings.alarm_limits_low);
  // The probe is inserted unquoted and left out entirely when it is empty.
  if (!probe.empty()) command += R"(,"sensor_probe":)" + probe;
  // Only WX415 goes on past this point. Its ch_int channel alone carries sensor_scale, and every
  // WX415 channel ends with dp and the xl, xh, yl and yh scaling points, all inserted unquoted.
  if (!wx415) return command + R"(,"sensor_scale":)" + scale + "}}}}";
  if (name == "ch_int") command += R"(,"sensor_scale":)" + scale;
  return command + R"(,"dp":)" + std::to_string(settings.decimal_place) + R"(,"xl":)" + settings.x_low +
         R"(,"xh":)" + settings.x_high + R"(,"yl":)" + settings.y_low + R"(,"yh":)" + settings.y_high + "}}}}";
}

std::string defaultChannel(const std::string& model, const std::string& name, const brenicTaskingStuct& task) {
  // A channel the configuration leaves out is sent disabled, with every limit and delay set to 0.
  const std::string head = R"({"set":{"task":{")" + name + R"(":{"enable":false,"h_enable":false,)";
  if (model == "WX415") {
    // On WX415, ch_int gets sensor_scale 1 and every other channel gets sensor_probe 1. ch_ext2
    // writes xl as "0" where the other channels write "0.000000".
    const std::string input = name == "ch_int" ? R"("sensor_scale":1)" : R"("sensor_probe":1)";
    const std::string xLow = name == "ch_ext2" ? "0" : "0.000000";
    return head + R"("l_enable":false,"hh_enable":false,"ll_enable":false,"delay1":0,"delay2":0,"h":0,"l":0,"hh":0,"ll":0,)" +
           input + R"(,"dp":3,"xl":)" + xLow + R"(,"xh":10000,"yl":0,"yh":30000}}}})";
  }
  // The same gap is written twice: 57 blanks for ch_ext4, 53 for every other channel.
  const std::size_t gap = name == "ch_ext4" ? 57 : 53;
  std::string command = head + blanks(gap) + R"("l_enable":false,"hh_enable":false,"ll_enable":false,"delay1":0,"delay2":0)" +
                        blanks(gap) + R"(,"h":0,"l":0,"hh":0,"ll":0)";
  // Only WX414 carries the task's probe. WX413 sends scale 1 on every channel except ch_int; every
  // other case uses the task's scale.
  if (model == "WX414") command += R"(,"sensor_probe":)" + task.probe_type;
  const std::string scale = model == "WX413" && name != "ch_int" ? "1" : task.sensor_scale;
  return command + R"(,"sensor_scale":)" + scale + "}}}}";
}

}  // namespace TaskingCommand
