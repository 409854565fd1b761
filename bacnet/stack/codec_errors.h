#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {

// Error words of the codec: BACnet error class in the upper 16 bits, code in
// the lower 16; class 0x7FFE carries a reject reason.
enum : dword {
  frErrInvalidTag = 0x7FFE0004u,       // reject invalid-tag: a malformed or truncated encoding
  // reject invalid-parameter-data-type: a choice of an event notification
  // that this stack has no rule for
  frErrInvalidParameterDataType = 0x7FFE0003u,
  frErrInvalidDataType = 0x00020009u,  // property invalid-data-type
  frErrValueOutOfRange = 0x00020025u,  // property value-out-of-range
  frErrNoMemory = 0x00030085u,         // resources, code 133: fruMalloc returned nothing
  // A peer's Error PDU of class device and code other, which would otherwise
  // make the error word 0, success. Class 0x7FFD is reserved by this stack
  // (0x7FFE and 0x7FFF carry reject and abort reasons).
  frErrPeerDeviceOther = 0x7FFD0000u,
  // services, invalid-tag: an acknowledgement whose structure cannot be
  // decoded (a missing parameter, tag or closing tag).
  frErrMalformedAck = 0x00050039u,
};
}
