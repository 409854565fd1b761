#pragma once

// One result of a remote BACnet device, as the stack callbacks hand it to the
// read synchronizer, and the typed values it carries.
//
// A value keeps the type the stack delivered it with, and readers dispatch on
// that type; `unsigned long`, `long` and `int` are distinct alternatives even
// where they have the same width:
//   unsigned long      Boolean, Unsigned, Enumerated, Object identifier
//   long               Integer
//   float, double      Real, Double
//   std::string        Character string, as UTF-8
//   unsigned char      first octet of a Bit String (Status_Flags: in-alarm
//                      0x80, fault 0x40, overridden 0x20, out-of-service 0x10)
//   frDate, frTime, frDateTime
//   PriorityArray      Priority_Array of Reals: slot i is priority i + 1, a
//                      relinquished priority is a quiet NaN
//   StateTexts         State_Text, one text per state
//   int                an error word that a COV notification carried for a
//                      property
//   OctetSequence      the octets of Protocol_Services_Supported
// std::monostate is "no value": a property that has not received one yet.

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/value_types.h"

using PriorityArray = std::array<float, 16>;
using StateTexts = std::vector<std::string>;
using OctetSequence = std::vector<octet>;

using PropertyValue = std::variant<std::monostate, float, unsigned long, double, long, std::string, unsigned char,
                                   frDate, frTime, frDateTime, PriorityArray, StateTexts, int, OctetSequence>;

// Where a message came from, as the stack names a peer: the network it is on
// (0: this one), the MAC address of the sender or the router that passed it
// on, and behind a router the device's own MAC address.
struct PeerAddress {
  uint16_t network = 0;
  uint8_t port = 0;
  uint8_t macLength = 0;
  std::array<uint8_t, 8> mac{};
  uint8_t routedMacLength = 0;
  std::array<uint8_t, 8> routedMac{};
  auto operator<=>(const PeerAddress&) const = default;
};

// One result: the values of one object from one answer, or a failed request.
struct objectPropertyValStruct {
  // Object type in the upper 10 bits, instance in the lower 22.
  uint32_t objectID = 0;
  // 0xFFFFFFFF: the whole property.
  uint32_t aindex = 0;
  // The request's invoke id (0 to 255), or the subscriber process identifier
  // of the COV subscription that delivered the values.
  uint32_t invokeId = 0;
  // 0, or the BACnet error word of the failure (class 0x7FFE a reject
  // reason, 0x7FFF an abort reason).
  int32_t errorCode = 0;
  // Property identifier -> value; a value the callbacks do not keep leaves no
  // key.
  std::map<uint32_t, PropertyValue> propertyResult;
  // The confirmed-service choice of a failed request; 0 otherwise.
  uint8_t serviceUsed = 0;
  // The device instance the answered request went to, or that initiated the
  // notification; noDevice (0xFFFFFFFF) when not known.
  uint32_t deviceInstance = 0xFFFFFFFF;
  // The number of the answered request (request_owners.h); 0 for a
  // notification or a request nobody recorded.
  uint64_t request = 0;
  // A COV notification, from `source`; invokeId is then a process identifier.
  bool covNotification = false;
  PeerAddress source;
  // System clock, milliseconds since the epoch: when the stack's callback
  // handed the result over; 0 when not known (the read synchronizer then
  // dates it by its device's clock as it applies it).
  int64_t receivedAtMs = 0;
};
