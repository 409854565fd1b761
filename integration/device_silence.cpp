// The log lines of silent devices (device_silence.h).
#include "integration/device_silence.h"

#include <string>

#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "integration/address_text.h"

std::function<std::size_t(uint32_t device)> objectsWaitingForValues;

namespace {

// The invoke id whose time-out began a silence, until its fraResponse: the
// stack calls the two back to back.
int silenceBegunBy = -1;

std::string serviceText(word service) {
  const char* name = frConfirmedServiceName(service);
  // The service's number stands in the line when the stack has no name for it.
  return name ? name : "service " + std::to_string(service);
}

std::string deviceText(const frBACnetdevice& d) {
  return "device " + std::to_string(d.devinst) + " (" + addressText(d.src) + ")";
}

std::string waitingText(uint32_t device) {
  // Unset, this gives an empty string, so the silence line ends after "does not answer".
  if (!objectsWaitingForValues) return "";
  const std::size_t n = objectsWaitingForValues(device);
  return ", " + std::to_string(n) + (n == 1 ? " object waits" : " objects wait") + " for values";
}

}  // namespace

void logTimeout(byte invokeid, word service) {
  // The flag is read and reset before anything else, so only the time-out just flagged by
  // fraDeviceSilent is logged at error; a later one with the same id goes to debug.
  const bool begins = silenceBegunBy == invokeid;
  silenceBegunBy = -1;
  const frRequest& r = requests[invokeid];
  // A binding at or beyond frMaxDevices names no device: the line then leaves out both the device
  // and the silence text.
  const frBACnetdevice* d = r.binding < frMaxDevices ? &devlist[r.binding] : nullptr;
  std::string line = "APDU timeout occured: ";
  if (d) line += deviceText(*d) + ", ";
  line += serviceText(service) + ", invoke id " + std::to_string(invokeid);
  if (begins && d) line += "; the device does not answer" + waitingText(d->devinst);
  makeLog(begins ? error : debug, line);
}

extern "C" {

// Only the invoke id is recorded; logTimeout writes the line.
void fraDeviceSilent(frBACnetdevice*, byte invokeid, word) { silenceBegunBy = invokeid; }

void fraDeviceAnswers(frBACnetdevice* dp, uint64_t silentMs) {
  // Division truncates: 42,900 ms is logged as 42 s.
  makeLog(error, "BACnet: " + deviceText(*dp) + " answers again after " + std::to_string(silentMs / 1000) + " s");
}
}
