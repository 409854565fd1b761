#pragma once

#include <stdint.h>

#include "bacnet/stack/codec_tags.h"

// Decoders and encoders of the scalar primitives of ASHRAE 135, clause 20.2:
// Null, Boolean, Unsigned, Signed, Enumerated, Real, Double, Object
// Identifier, Date and Time. Decoders follow the calling convention in
// codec_tags.h; encoders return the position after what they wrote.

extern "C" {

// One tag with no content (application 0x00, or a context tag of length 0).
void dNULL(octet** np, const octet* end, dword* err);

// Application form 0x10/0x11, or a context tag with one content octet.
bool dBOOL(octet** np, const octet* end, dword* err);

// An integer under any tag, of any length whose value fits 32 bits: a
// signed one sign-extended, an unsigned one zero-extended. Content of 0
// octets is 0. A value that does not fit 32 bits is rejected.
dword dDWORD(octet** np, const octet* end, bool sgnd, dword* err);
dword dUINT(octet** np, const octet* end, dword* err);
dword dENUM(octet** np, const octet* end, dword* err);
int32_t dINT(octet** np, const octet* end, dword* err);
dword dCONTEXT(octet** np, const octet* end, bool sgnd, dword* err);

// Service parameters: the Unsigned, or the whole 32-bit object identifier,
// under context tag number `tag` at the cursor. False, with the cursor and
// *value untouched, when the next item is anything else or malformed.
bool dContextUnsigned(octet** np, const octet* end, byte tag, dword* value);
bool dContextObjectID(octet** np, const octet* end, byte tag, dword* value);

// Real: 4 content octets; Double: 8, also stored through `out`.
float dREAL(octet** np, const octet* end, dword* err);
double dDOUBLE(octet** np, const octet* end, double* out, dword* err);

// Returns the instance (lower 22 bits); the type (upper 10) goes to *type.
dword dOBJECTID(octet** np, const octet* end, word* type, dword* err);

// The year comes back as 1900 plus the year octet (255, unspecified, as 2155);
// the other fields as they are, 255 unspecified.
void dDATESTRING(octet** np, const octet* end, word* year, octet* month, octet* day, octet* dow,
                 dword* err);
void dTIMESTRING(octet** np, const octet* end, octet* hour, octet* minute, octet* second,
                 octet* hundredths, dword* err);

octet* eNULL(octet* p);
octet* eBOOL(octet* p, bool v);

// The shortest big-endian form of `val` (at least one octet) under the tag
// octet base `utag`; a signed value in the fewest two's-complement octets.
octet* eDWORD(octet* p, dword val, octet utag, bool sgnd);
octet* eUINT(octet* p, dword val);
octet* eINT(octet* p, int32_t val);
octet* eENUM(octet* p, dword val);

// The same under context tag number `tagnum`; from 15 on in the extended form.
octet* eDWORDcontext(octet* p, dword val, octet tagnum, bool sgnd);

octet* eREAL(octet* p, float v);
octet* eDOUBLE(octet* p, const double* v);

// 0xC4 and (type << 22) | instance; the instance is masked to 22 bits and the
// type to 10 so neither spills into the other.
octet* eOBJECTID(octet* p, word type, dword inst);

// The octet `tag` plus 4, then the 32-bit identifier as given.
octet* etagOBJECTID(octet* p, octet tag, dword objid);

// A year of 1900 or more is reduced by 1900; the year octet is at most 255.
// Out-of-range fields are written as 255 (unspecified): month 0 or above 14,
// day 0 or above 34, day of week 0 or above 7; hour from 24, minute and
// second from 60, hundredths from 100.
octet* eDATESTRING(octet* p, word year, octet month, octet day, octet dow);
octet* eTIMESTRING(octet* p, octet hour, octet minute, octet second, octet hundredths);
}
