#pragma once

#include <cstdint>
#include <list>
#include <string>

// One channel's settings in a logger's tasking configuration, as read from
// the tasking file; x_low and x_high are already scaled by the probe type.
struct brenicTaskingChannelStuct {
  std::string ch_type;
  bool enabled = false;
  std::string name;
  bool enable_warning = false;
  float warning_limits_low = 0;
  float warning_limits_high = 0;
  int32_t warning_delay = 0;
  bool enable_alarm = false;
  float alarm_limits_low = 0;
  float alarm_limits_high = 0;
  int32_t alarm_delay = 0;
  std::string sensor_scale_ch;
  std::string probe_type_ch;
  int32_t decimal_place = 0;
  std::string x_low;
  std::string x_high;
  std::string y_low;
  std::string y_high;
};

// One logger's tasking configuration, sent to the logger at its next visit.
struct brenicTaskingStuct {
  std::string log_rate;
  std::string radio_rate;
  std::string sensor_scale;
  bool manual_start = false;
  std::string probe_type;
  std::list<brenicTaskingChannelStuct> lstCh_struct;
};
