#pragma once

#include "bacnet/stack/codec_tags.h"

// Decoders and encoders of Octet, Character and Bit Strings (ASHRAE 135,
// clauses 20.2.8 to 20.2.10). Decoders follow the calling convention in
// codec_tags.h; they copy at most `max` octets and skip the rest, and the
// whole value must lie before `end`. Text is never converted between
// character sets.

extern "C" {

// Fills the header of *s (len = the full text length, charset, and for
// character set 1 the code page, most significant octet first) and copies at
// most `max` text octets into the block after the header. A length of 0 (no
// character-set octet) and a set-1 string shorter than its code page are
// rejected.
void dCHARSTRING(octet** np, const octet* end, frString* s, dword max, dword* err);

// The same with the header and the text apart: the header into *s, at most
// `max` text octets at `text`. For strings packed one after the other, whose
// headers need not be aligned.
void dCHARSTRINGTEXT(octet** np, const octet* end, frString* s, octet* text, dword max, dword* err);

// The text length of the Character String whose tag octet is at `p`, with the
// same checks as dCHARSTRING; moves nothing.
dword dCHARSTRINGLEN(const octet* p, const octet* end, dword* err);

// Returns the full length; at most `max` octets are stored at `out`.
dword dOCTETSTRING(octet** np, const octet* end, octet* out, dword max, dword* err);

// Returns the number of bits: 8 times the data octets, less the unused bits.
// At most `max` data octets are stored at `out`. A length of 0, more than 7
// unused bits, or unused bits with no data octet are rejected.
dword dBITSTRING(octet** np, const octet* end, byte* out, dword max, dword* err);

// Application-tagged Character String of s->len text octets (the block after
// the header).
octet* eCHARSTRING(octet* p, const frString* s);
// The same from a header and a text held apart.
octet* eCHARSTRINGTEXT(octet* p, const frString* s, const octet* text);

octet* eOCTETSTRING(octet* p, const octet* data, word n);

// A Bit String of `nb` bits under the tag octet base `tag` (0x80 for the
// application form): unused-bits octet, then (nb + 7) / 8 data octets as given.
octet* eBITSTRING(octet* p, const byte* bits, octet tag, word nb);
}
