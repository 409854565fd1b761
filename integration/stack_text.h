#pragma once

#include <string>

#include "bacnet/stack/fr_types.h"

// The text of a stack character string as UTF-8, whatever its character set,
// so that remote devices' texts can go into JSON as they are.
//
//   UTF-8 (0)       ill-formed sequences replaced by U+FFFD
//   UCS-2 (4)       two octets per character, most significant first; a
//                   surrogate pair is joined, a lone surrogate replaced
//   UCS-4 (3)       four octets per character; beyond U+10FFFF or a
//                   surrogate replaced
//   ISO 8859-1 (5)  one octet per character, U+0000 to U+00FF
//   DBCS (1)        ASCII kept, each two-octet character (lead octet from
//                   0x80 up) replaced
//   JIS X 0208 (2)  each two-octet character replaced
//   any other set   ASCII kept, every other octet replaced
// The text ends at the first NUL character, as stackStringToCString's does;
// an incomplete last character of a multi-octet set is replaced.
std::string stackStringToUtf8(const frString* fs);
// The same for a header held apart from its text (strings packed one after
// the other in an array, whose headers need not be aligned).
std::string stackStringToUtf8(const frString& header, const octet* text);
