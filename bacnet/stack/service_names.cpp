// The names of the confirmed services in log lines (protocol_numbers.h).
#include "bacnet/stack/protocol_numbers.h"

namespace {

// Gives log names to confirmed services by a linear scan of a fixed six-entry table; any other
// service choice gets null.
struct ServiceName {
  octet service;
  const char* name;
};

constexpr ServiceName confirmedNames[] = {
    {frServiceSubscribeCov, "SubscribeCOV"},
    {frServiceReadProperty, "ReadProperty"},
    {frServiceReadPropertyMultiple, "ReadPropertyMultiple"},
    {frServiceWriteProperty, "WriteProperty"},
    {frServiceWritePropertyMultiple, "WritePropertyMultiple"},
    {frServiceDeviceCommunicationControl, "DeviceCommunicationControl"},
};

}  // namespace

extern "C" {

const char* frConfirmedServiceName(word service) {
  // The word argument is compared with the octet field, so a choice above 255 never matches.
  for (const ServiceName& s : confirmedNames)
    if (s.service == service) return s.name;
  return nullptr;
}
}
