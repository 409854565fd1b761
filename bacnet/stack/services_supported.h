#pragma once

#include <stddef.h>

#include <array>

#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/protocol_numbers.h"

// Protocol_Services_Supported (BACnetServicesSupported): a bit string with a
// bit for each service, bit 0 the most significant bit of its first octet.
// The confirmed services with choices 0 to 25 take the bits of their
// choices, the unconfirmed services with choices 0 to 8 the bits after them
// (I-Am 26 to Who-Is 34). The services added to the standard later stand out
// of that order (ReadRange at 35, UTCTimeSynchronization at 36): the bit
// functions refuse them at compile time rather than give them a wrong bit.

enum : word { frFirstUnconfirmedServiceBit = 26 };

// A confirmed service's bit, from its service choice.
consteval word frConfirmedServiceBit(octet service) {
  if (service >= frFirstUnconfirmedServiceBit) throw "a confirmed service after choice 25 has its bit out of order";
  return service;
}

// An unconfirmed service's bit, from its service choice.
consteval word frUnconfirmedServiceBit(octet service) {
  if (service > frServiceWhoIs) throw "an unconfirmed service after Who-Is has its bit out of order";
  return (word)(frFirstUnconfirmedServiceBit + service);
}

constexpr octet frServiceBitMask(word bit) { return (octet)(0x80 >> bit % 8); }

// The octets of a Protocol_Services_Supported of `Bits` bits with the bits of
// `services` set.
template <word Bits, size_t N>
consteval std::array<octet, (Bits + 7) / 8> frServicesSupportedOctets(const word (&services)[N]) {
  std::array<octet, (Bits + 7) / 8> octets{};
  for (word bit : services) {
    if (bit >= Bits) throw "a service's bit beyond the bit string";
    octets[bit / 8] |= frServiceBitMask(bit);
  }
  return octets;
}

// Whether the `n` octets of a Protocol_Services_Supported have a service's bit
// set; a bit beyond them is not.
constexpr bool frHasServiceBit(const octet* octets, size_t n, word bit) {
  return bit / 8u < n && (octets[bit / 8] & frServiceBitMask(bit)) != 0;
}
