// The gateway's answers to the stack about its own device: system status,
// the clock, and the check of a DeviceCommunicationControl request.
#include <ctime>
#include <string>

#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr dword msPerMinute = 60000;

// The gateway has no password: any password given is wrong.
int validatePassword(const frString* password) { return password ? static_cast<int>(frErrPasswordFailure) : 0; }

}  // namespace

extern "C" {

int fraGetSystemStatus(void) {
  makeLog(debug, "int fraGetSystemStatus()");
  return di.system_status;
}

bool fraGetTimeDate(frTimeDate* ts) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  ts->hour = static_cast<byte>(local.tm_hour);
  ts->minute = static_cast<byte>(local.tm_min);
  ts->second = static_cast<byte>(local.tm_sec);
  ts->hundredths = 0;
  ts->year = static_cast<word>(local.tm_year + 1900);
  ts->month = static_cast<byte>(local.tm_mon + 1);
  ts->day = static_cast<byte>(local.tm_mday);
  ts->weekday = static_cast<byte>(local.tm_wday == 0 ? 7 : local.tm_wday);
  ts->dst = local.tm_isdst ? 1 : 0;
  // BACnet's UTC offset counts minutes west of UTC (UTC = local time +
  // offset); tm_gmtoff counts seconds east.
  ts->utcoffset = static_cast<int16_t>(-local.tm_gmtoff / 60);
  return true;
}

int fraDeviceCommunicationControl(octet mode, dword durationMs, frString* password) {
  if (int refused = validatePassword(password)) {
    makeLog(notice, "Invalid login attempt for DeviceCommunicationControl (wrong passcode).");
    return refused;
  }
  // A request without a duration lasts until one enables communication again.
  const std::string lasting =
      durationMs ? "for " + std::to_string(durationMs / msPerMinute) + " minutes" : "until enabled";
  // A request without a password passes while none is set: say which came.
  const std::string passcode = password ? "with a valid passcode" : "without a passcode";
  switch (mode) {
    case frDccEnable:
      makeLog(notice, "Rec'd a DCC request to enable comm " + passcode + ".");
      break;
    case frDccDisable:
      makeLog(notice, "Rec'd a DCC request to disable comm " + passcode + ". Disabling comms " + lasting + ".");
      break;
    case frDccDisableInitiation:
      makeLog(notice, "Rec'd a DCC request to disable initiation of comms " + passcode +
                          ". Disabling initiation of comms " + lasting + ".");
      break;
    default:
      break;
  }
  return 0;
}
}
