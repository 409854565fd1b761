/*
 * Reads a tasking document's "tasks" array into tasking structures and hands each one to its
 * wireless logger, for VazaConfig's tasking load. A task's own fields are read first, then its
 * channels through readChannel, which checks each limit against the range of a float and scales
 * x_low and x_high by the channel's probe type before storing them back as fixed-point text.
 * Missing or mistyped fields and out-of-range limits go through fail, which logs at emergency and
 * raises LoaderError, so loading stops at the first bad task or channel. Tasks are matched to
 * loggers by serial number, so the loggers must already be loaded.
 */
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/device/wireless/wireless_device_list_loader.h"
#include "application/logging.h"
#include "application/text/fixed_text.h"

namespace {

using nlohmann::json;

// Prefixes of the failure texts: channelError is used alone for a missing or mistyped channel
// field and with the key's name for a limit out of range; taskError is followed by the JSON
// library's message.
const char* const channelError = "Invalid Channel properties details details: ";
const char* const taskError = "Failed to fetch wireless device task information: ";

// Every failure in this file goes through here, so the emergency log line and the exception carry
// the same text.
[[noreturn]] void fail(const std::string& message) {
  makeLog(emergency, message);
  throw LoaderError(message);
}

// The longest numeric prefix as a float; 0 when there is none or it is out
// of range, with a line on standard error for x_low.
float limitValue(const std::string& value, bool report) {
  try {
    return std::stof(value);
  } catch (const std::exception& e) {
    if (report) std::cerr << "Invalid x_low value: " << value << " (" << e.what() << ")" << std::endl;
    return 0;
  }
}

// A limit goes to the logger as a float: one beyond a float's range would
// go out as "inf", which is no JSON number, so the channel is refused.
float checkedLimit(double value, const char* key) {
  // isfinite also catches NaN. A value that a double holds but a float does not, say 1e39, is
  // refused here rather than turning into infinity when narrowed.
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
    fail(channelError + std::string(key) + " is beyond the range of a limit");
  return static_cast<float>(value);
}

// The value is read as a double so that the range check runs before narrowing. A missing key or a
// non-number raises the JSON library's exception, which readChannel turns into channelError.
float limitOf(const json& entry, const char* key) { return checkedLimit(entry.at(key).get<double>(), key); }

// Probe type "1" reads in millionths, "2" and "3" in thousandths.
float probeScale(const std::string& probeType) {
  // Any other probe type, the empty text included, leaves the value unscaled.
  if (probeType == "1") return 1000000.0f;
  if (probeType == "2" || probeType == "3") return 1000.0f;
  return 1.0f;
}

brenicTaskingChannelStuct readChannel(const json& entry) {
  brenicTaskingChannelStuct channel;
  try {
    channel.ch_type = entry.at("ch_type").get<std::string>();
    channel.enabled = entry.at("enabled").get<bool>();
    channel.name = entry.at("name").get<std::string>();
    channel.enable_warning = entry.at("enable_warning").get<bool>();
    channel.warning_limits_low = limitOf(entry, "warning_limits_low");
    channel.warning_limits_high = limitOf(entry, "warning_limits_high");
    channel.warning_delay = entry.at("warning_delay").get<int32_t>();
    channel.enable_alarm = entry.at("enable_alarm").get<bool>();
    channel.alarm_limits_low = limitOf(entry, "alarm_limits_low");
    channel.alarm_limits_high = limitOf(entry, "alarm_limits_high");
    channel.alarm_delay = entry.at("alarm_delay").get<int32_t>();
    channel.sensor_scale_ch = entry.at("sensor_scale_ch").get<std::string>();
    channel.probe_type_ch = entry.at("probe_type_ch").get<std::string>();
    channel.decimal_place = entry.at("decimal_place").get<int32_t>();
    channel.y_low = entry.at("y_low").get<std::string>();
    channel.y_high = entry.at("y_high").get<std::string>();
    channel.x_low = entry.at("x_low").get<std::string>();
    channel.x_high = entry.at("x_high").get<std::string>();
  } catch (const json::exception&) {
    fail(channelError);
  }
  const float scale = probeScale(channel.probe_type_ch);
  // The x limits are read as text, then replaced by their scaled fixed-point text. For example,
  // "2.5" with probe type "1" gives 2500000. The product is taken in double, so "1e36" with probe
  // type "2" (1e39) fails checkedLimit. A text with no numeric prefix becomes 0.
  channel.x_low = formatFixed(checkedLimit(double{limitValue(channel.x_low, true)} * scale, "x_low"));
  channel.x_high = formatFixed(checkedLimit(double{limitValue(channel.x_high, false)} * scale, "x_high"));
  makeLog(notice, channel.name + ": channelStruct Filled");
  makeLog(notice, "ch_type: " + channel.ch_type + ", name: " + channel.name + ", warning_limits_low: " +
                      formatFixed(channel.warning_limits_low) +
                      ", warning_limits_high: " + formatFixed(channel.warning_limits_high) +
                      ", warning_delay: " + std::to_string(channel.warning_delay) +
                      ", alarm_limits_low: " + formatFixed(channel.alarm_limits_low) +
                      ", alarm_limits_high: " + formatFixed(channel.alarm_limits_high) +
                      ", sensor_scale_ch: " + channel.sensor_scale_ch + ", probe_type_ch: " + channel.probe_type_ch +
                      ", decimal_place " + std::to_string(channel.decimal_place) + ", x_low " + channel.x_low +
                      ", y_low " + channel.y_low + ", x_high " + channel.x_high + ", y_high " + channel.y_high +
                      ", alarm_delay " + std::to_string(channel.alarm_delay));
  makeLog(notice, channel.enabled ? "Ch enabled: True" : "CH enabled: False");
  makeLog(notice, channel.enable_warning ? "enable_warning: True" : "enable_warning: False");
  makeLog(notice, channel.enable_alarm ? "enable_alarm: True" : "enable_alarm: False");
  return channel;
}

}  // namespace

void loadWirelessTasks(const nlohmann::json& taskingJSONObject, const std::vector<WirelessDevice*>& loggers) {
  makeLog(notice, __PRETTY_FUNCTION__);
  json tasks;
  try {
    // A missing "tasks" gives no tasks. A document that is not an object makes value() raise the
    // JSON library's type error, which is reported as an invalid file.
    tasks = taskingJSONObject.value("tasks", json::array());
  } catch (const json::exception& e) {
    fail(std::string("Invalid wireless tasking file: ") + e.what());
  }
  for (const json& entry : tasks) {
    std::string taskId;
    brenicTaskingStuct task;
    json channels;
    try {
      taskId = entry.at("task_id").get<std::string>();
      task.log_rate = entry.at("log_rate").get<std::string>();
      task.radio_rate = entry.at("radio_rate").get<std::string>();
      task.sensor_scale = entry.at("sensor_scale").get<std::string>();
      task.manual_start = entry.at("manual_start").get<bool>();
      task.probe_type = entry.at("probe_type").get<std::string>();
      // A missing "ch_props" gives a task with no channels. One that is present but not an array
      // (null included) fails through the next line.
      channels = entry.value("ch_props", json::array());
      if (!channels.is_array()) channels.at(0);  // raises the JSON library's type error
    } catch (const json::exception& e) {
      fail(taskError + std::string(e.what()));
    }
    makeLog(notice, "log_rate: " + task.log_rate + ", radio_rate " + task.radio_rate + ", sensor_scale " +
                        task.sensor_scale + ", probe_type: " + task.probe_type);
    makeLog(notice, task.manual_start ? "manual_start: True" : "manual_start: False");
    // Channels are kept in file order. A bad channel raises here, before the logger search, so
    // this task is assigned to no logger.
    for (const json& channel : channels) task.lstCh_struct.push_back(readChannel(channel));
    // A task whose task_id matches no logger is dropped with no line of its own; the "loaded" line
    // below is still written.
    for (WirelessDevice* logger : loggers) {
      if (logger->GetSerialNumber() != taskId) continue;
      logger->SetTaskingConfigurationStruct(task);
      logger->setInitTasking(true);
      break;
    }
    // Written once per task, at emergency level, so it shows whatever level is set.
    makeLog(emergency, "Wireless Devices task configurations loaded");
  }
}

// Needs loadWirelessData to have run first. If the list is empty, every task is still read and
// checked, but none is assigned.
void VazaConfig::loadWirelessTaskConfigurations(nlohmann::json taskingConfiguration) {
  loadWirelessTasks(taskingConfiguration, wirelessBrenicDeviceList);
}
