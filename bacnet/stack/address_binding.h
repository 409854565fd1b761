#pragma once

#include "bacnet/stack/value_coders.h"

// The coder of BACnetAddressBinding (value_coders.h): the device's object
// identifier, then its BACnetAddress (network number, Unsigned up to 65535,
// and MAC address, Octet String), all application-tagged. Records are
// frAddressBinding (record_types.h); a MAC address longer than 8 octets
// keeps its length in `noctets` and its first 8 octets, and is written back
// with those 8.

extern "C" {
extern const frValueCoder frAddressBindingCoder;
}
