#pragma once

// Building blocks of BACnet service parameters and replies for the stack's
// tests, written with the stack's own primitive encoders (whose encodings
// the codec tests check against Wireshark).

#include <cstdint>
#include <string>
#include <vector>

#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/protocol_numbers.h"
#include "support/octets.h"

// Context-tagged Unsigned and object identifier, application-tagged values.
Octets contextUnsigned(uint8_t tag, uint32_t value);
Octets contextObject(uint8_t tag, uint32_t objid);
Octets appUnsigned(uint32_t value);
Octets appEnumerated(uint32_t value);
Octets appObject(uint32_t objid);
Octets appCharString(const std::string& text, uint8_t charset = 0);
Octets contextCharString(uint8_t tag, const std::string& text, uint8_t charset = 0);

// Reply APDUs to invoke id `id`.
Octets errorApdu(uint8_t service, uint32_t errorWord, uint8_t id = 1);
Octets complexAckApdu(uint8_t service, const Octets& body, uint8_t id = 1);

// A read-access result of a ReadPropertyMultiple-ACK: property, whether it
// holds an error, and the error word when it does.
struct ReadResult {
  uint32_t objid;
  uint32_t propid;
  bool error;
  uint32_t errorWord;
};
// Every result of the ComplexACK (APDU), in order; an empty list when it
// does not parse.
std::vector<ReadResult> readResults(const Octets& apdu);
