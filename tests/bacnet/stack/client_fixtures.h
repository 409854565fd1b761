#pragma once

// What remote devices send the gateway's client side, built octet by octet:
// ReadProperty and ReadPropertyMultiple acknowledgements and COV
// notifications, as NPDUs for StackHarness::receive.

#include <initializer_list>
#include <optional>
#include <variant>

#include "bacnet/stack/property_values.h"
#include "support/bacnet_encoding.h"
#include "support/bacnet_frames.h"
#include "support/stack_harness.h"
#include "value_fixtures.h"

namespace client_fixtures {

using value_fixtures::enumerated;
using value_fixtures::real;
using value_fixtures::text;
using value_fixtures::unsignedValue;

constexpr uint32_t device = 1000;
inline const Peer at{"198.51.100.7", 47808};

inline Octets optionalIndex(octet tag, dword aindex) {
  return aindex == frNoArrayIndex ? Octets{} : contextUnsigned(tag, aindex);
}
// A Bit String of `bits` bits in up to 3 data octets, first bit most
// significant.
inline Octets bitString(unsigned bits, const Octets& data) {
  // Reserved first: GCC 12 at -O2 on armhf warns falsely about the insert
  // into a two-octet vector otherwise.
  Octets out;
  out.reserve(data.size() + 2);
  out.push_back(static_cast<octet>(0x80 | (data.size() + 1)));
  out.push_back(static_cast<octet>(data.size() * 8 - bits));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Octets npdu(const Octets& apdu) { return cat({{0x01, 0x00}, apdu}); }

inline Octets readPropertyAck(octet id, dword objid, dword propid, const Octets& value,
                              dword aindex = frNoArrayIndex) {
  return npdu(bacnet_frames::readPropertyAck(bacnet_frames::readPropertyAckData(objid, propid, value, aindex), id));
}

// One property result of a read-access result: a value or an error.
inline Octets result(dword propid, const Octets& value, dword aindex = frNoArrayIndex) {
  return cat({contextUnsigned(2, propid), optionalIndex(3, aindex), {0x4E}, value, {0x4F}});
}
inline Octets failedResult(dword propid, octet errorClass, octet errorCode) {
  return cat({contextUnsigned(2, propid), {0x5E, 0x91, errorClass, 0x91, errorCode, 0x5F}});
}
inline Octets objectResults(dword objid, std::initializer_list<Octets> results) {
  Octets out = cat({contextObject(0, objid), {0x1E}});
  for (const Octets& r : results) out.insert(out.end(), r.begin(), r.end());
  out.push_back(0x1F);
  return out;
}
inline Octets readPropertyMultipleAck(octet id, const Octets& results) {
  return npdu(cat({{0x30, id, 14}, results}));
}

// One property value of a COV notification.
inline Octets covValue(dword propid, const Octets& value, dword aindex = frNoArrayIndex) {
  return cat({contextUnsigned(0, propid), optionalIndex(1, aindex), {0x2E}, value, {0x2F}});
}
// The notification's parameters up to the opening of its list of values.
inline Octets covHeader(dword processid, dword objid, dword timeRemaining = 300, dword initiating = device) {
  return cat({contextUnsigned(0, processid), contextObject(1, frObjectId(8, initiating)), contextObject(2, objid),
              contextUnsigned(3, timeRemaining), {0x4E}});
}
// A confirmed notification (invoke id `id`) or, with no id, an unconfirmed
// one, whose list of values is `values` as given (closing tag included),
// initiated by device `initiating`.
inline Octets covNotification(std::optional<octet> id, dword processid, dword objid, const Octets& values,
                              dword initiating = device) {
  const Octets apdu = id ? Octets{0x00, 0x05, *id, 0x01} : Octets{0x10, 0x02};
  return npdu(cat({apdu, covHeader(processid, objid, 300, initiating), values}));
}

template <typename T>
const T& valueOf(const objectPropertyValStruct& e, uint32_t propid) {
  return std::get<T>(e.propertyResult.at(propid));
}

}  // namespace client_fixtures
