#pragma once

#include "bacnet/stack/codec_tags.h"

// Readers of the parameters of a service request or acknowledgement: the
// context-tagged fields (ASHRAE 135 clause 20.2.1.3.1), single-octet opening
// and closing tags, and the class and code of a BACnet Error.
//
// Each reads the field at the cursor when it is the one asked for and moves
// past it; otherwise (another tag, the end of the input, a malformed field)
// the result is false and the cursor stays, so optional fields are read by
// trying. Nothing at or past `end` is read (codec_tags.h).

extern "C" {

// A context-tagged Unsigned (or Enumerated) of tag number `tag` that fits 32 bits.
bool frContextUnsigned(octet** np, const octet* end, byte tag, dword* value);

// A context-tagged Object Identifier of tag number `tag`: the whole 32 bits.
bool frContextObjectId(octet** np, const octet* end, byte tag, dword* objid);

// The one octet `tag`, an opening or closing tag of a number below 15 such
// as 0x3E or 0x3F.
bool frTagOctet(octet** np, const octet* end, octet tag);

// Whether the tag at p is a context tag of number `tag` (primitive, opening
// or closing); nothing is moved.
bool frIsContextTag(const octet* p, const octet* end, byte tag);

// The error class and code of an Error, two application Enumerated values,
// as an error word. Class device and code other, which would make the word
// 0 (success), becomes frErrPeerDeviceOther. A malformed pair, or a class or
// code beyond 16 bits, sets *err to frErrInvalidTag and gives 0.
dword frErrorWord(octet** np, const octet* end, dword* err);

// Where the closing-tag octet `etag` that ends the value starting at p lies,
// every opening tag inside the value closed; null when the tags are not
// well formed or not closed before `end`. Skips a value without decoding it.
octet* frBalancedEnd(octet* p, const octet* end, octet etag);
}
