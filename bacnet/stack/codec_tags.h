#pragma once

#include "bacnet/stack/fr_types.h"

// Tags and lengths of the tagged encoding (ASHRAE 135, clause 20.2.1).
//
// Calling convention of every decoder of the codec:
//   - `np` is the address of the cursor and `end` the first octet past the
//     buffer; nothing at or after `end` is ever read.
//   - `err` is an error word that a decoder sets to frErrInvalidTag
//     (0x7FFE0004) when the encoding is malformed or runs past `end`, and
//     leaves untouched on success. It is sticky: a caller may decode several
//     fields and test `err` once.
//   - On success the cursor is left on the first octet after what was read;
//     on failure the cursor is not moved, nothing is stored through the
//     output pointers and the result is 0.
// Decoders check structure (the tag's length field against the datatype's
// size, the bounds) but not the tag number: the same decoder serves the
// application and the context form of its datatype.
//
// Encoders write without bounds: the caller sizes the output. Every scalar
// encoder writes at most frMaxScalarEncoding octets; a string writes its
// content plus at most 8 octets of tag, length and character set.

extern "C" {

enum : unsigned { frMaxScalarEncoding = 10 };

// The length/value/type field of an opening and of a closing tag; below them
// the field holds a primitive's length.
enum : byte { frLvtOpeningTag = 6, frLvtClosingTag = 7 };

// A parsed tag header. For an opening or closing tag (`lvt` frLvtOpeningTag or
// frLvtClosingTag) and an application Boolean, `length` is 0: no content
// octets follow.
struct frTag {
  byte number;   // tag number, an extended one (15 in the tag octet) included
  byte context;  // 1 for the context class
  byte lvt;      // the tag octet's length/value/type field, bits 2 to 0
  byte hdrlen;   // octets of the tag octet, extended tag number and length
  dword length;  // content octets after the header
};

// Parses the tag at `p`. Returns 1 when the header, and for a primitive its
// content, lies before `end`; else 0 and *t untouched.
int dTag(const octet* p, const octet* end, frTag* t);

// Whether the item at `p` is a primitive (not an opening or closing) context
// tag of this number, its content before `end`.
int dIsContextTag(const octet* p, const octet* end, byte number);

// The length in octets of the primitive whose tag octet is at `p` (the
// length field, or the extended length that follows it: one octet up to 253,
// 254 and two octets, 255 and four octets). Moves nothing. An opening or
// closing tag, or content running past `end`, sets *err and gives 0.
dword dLength(const octet* p, const octet* end, dword* err);

// Writes the tag octet `base` (tag number and class, length field 0) with the
// length `len` in its shortest form; returns the position after it.
octet* eTagLength(octet* p, octet base, dword len);

// The same for any tag number, an extended one (15 and above) included.
octet* eTag(octet* p, byte number, bool context, dword len);
// Opening and closing tags of any context tag number.
octet* eOpeningTag(octet* p, byte number);
octet* eClosingTag(octet* p, byte number);
}
