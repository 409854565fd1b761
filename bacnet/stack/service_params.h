#pragma once

#include "bacnet/stack/codec_tags.h"

// Pieces of the parameters of a service request or acknowledgement besides
// the context-tagged fields (codec_primitives.h): single-octet opening and
// closing tags, the class and code of a BACnet Error, and skipping a value
// whole. Nothing at or past `end` is read (codec_tags.h).

extern "C" {

// The one octet `tag`, an opening or closing tag of a number below 15 such
// as 0x3E or 0x3F: read and passed when it is at the cursor, else false and
// the cursor stays.
bool frTagOctet(octet** np, const octet* end, octet tag);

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
