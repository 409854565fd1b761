#pragma once

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/value_types.h"

// The seam through which dANY, EncodePropertyValue and dFreeANY reach the
// coder of each array and constructed datatype: one table, indexed by the
// AppDatatypes code (value_coders.cpp). A datatype without an entry has no
// coder: its values are skipped as one per-property error when decoded (an
// empty array excepted) and fail to encode.
//
// A coder works either element by element or on the whole value:
//   - Element functions: dANY gathers the elements, each decoded into a
//     zero-filled record of `recordSize` octets in its staging area, and
//     moves them to the value's block `batch` records at a time;
//     EncodePropertyValue writes the `narray` records one after the other;
//     dFreeANY releases each record's nested blocks before the block.
//   - Whole-value functions, when set, replace the element walk for
//     datatypes with a shape of their own (values held inline, packed
//     strings, a fixed table of days).
// Decoders follow codec_tags.h: nothing at or past `end` is read, on failure
// the cursor is not moved, and what a failed element or value got is already
// released. A whole-value decoder leaves the cursor on the closing tag.
// Type faults are frErrInvalidDataType (the value is then skipped whole as a
// per-property error), structure faults frErrInvalidTag, exhausted memory and
// exceeded limits frErrNoMemory. Encoders return 0, or 1 when the record has
// no encoding or the bag failed.

extern "C" {

// What a coder may need to know besides the octets.
struct frValueContext {
  word objtype;
  dword propid;
  dword aindex;  // frNoArrayIndex when none
  bool isarray;  // the property is an array or list (after dANY's overrides)
  octet etag;    // closing-tag octet that ends the value (decoding only)
};

typedef dword (*frDecodeElement)(octet** np, const octet* end, void* record, const frValueContext* cx);
typedef int (*frEncodeElement)(bag* b, const void* record, const frValueContext* cx);
typedef void (*frReleaseElement)(void* record);
typedef dword (*frDecodeValue)(octet** np, const octet* end, frVbag* vp, const frValueContext* cx);
typedef int (*frEncodeValue)(bag* b, frVbag* vb, const frValueContext* cx);
typedef void (*frReleaseValue)(frVbag* vb);

struct frValueCoder {
  word recordSize;
  word batch;  // records staged before they move to the block (at most 768 octets)
  frDecodeElement decodeElement;
  frEncodeElement encodeElement;
  frReleaseElement releaseElement;  // null when records own no blocks
  frDecodeValue decodeValue;
  frEncodeValue encodeValue;
  frReleaseValue releaseValue;  // nested blocks; dFreeANY then frees `pd`
};

// The coder of an array or constructed datatype, or null.
const frValueCoder* frValueCoderOf(byte datatype);
}

// The two kinds of coder, every field set.
constexpr frValueCoder frElementCoder(word recordSize, word batch, frDecodeElement decode,
                                      frEncodeElement encode, frReleaseElement release = nullptr) {
  return {recordSize, batch, decode, encode, release, nullptr, nullptr, nullptr};
}
constexpr frValueCoder frWholeValueCoder(frDecodeValue decode, frEncodeValue encode,
                                         frReleaseValue release = nullptr) {
  return {0, 0, nullptr, nullptr, nullptr, decode, encode, release};
}

extern "C" {

enum : unsigned { frStagingOctets = 768 };

// Pieces the coders share.
// One primitive value (Null to Object Identifier, and an adtDateTime element
// of an any-primitive array, wrapped in tag 1 when `wrapDateTime`) appended to
// the bag. 0, or 1 for another datatype, a missing block or a bag failure.
int frEncodePrimitive(bag* b, const frPVbag* v, bool wrapDateTime);
// Releases the block of one primitive container when it owns one.
void frReleasePrimitive(frPVbag* v);
// A Character String under any tag into a frString block of its own,
// sized from the text's length; *out is set only on success.
dword frDecodeStringBlock(octet** np, const octet* end, frString** out);
// dPRIMITIVE straight into a frVbag.
dword frDecodePrimitive(octet** np, const octet* end, frVbag* vp);
// The primitive at the cursor, under any tag and class (a context-tagged
// field), decoded as `datatype` (Null to Object Identifier): its structure is
// checked, its tag number is not. frErrInvalidDataType for another datatype.
dword frDecodePrimitiveAs(octet** np, const octet* end, frPVbag* vp, byte datatype);
// One primitive value written at `p` without bounds: it needs at most
// 2 * frMaxScalarEncoding + 2 octets plus the *room that frPrimitiveRoom
// gives; frPrimitiveRoom is false for a datatype without a primitive
// encoding or a missing block.
bool frPrimitiveRoom(const frPVbag* v, dword* room);
octet* frWritePrimitive(octet* p, const frPVbag* v, bool wrapDateTime);
// The element walk of dANY: records decoded with the coder's element
// function up to the closing tag `cx->etag`, into one block (`pd.vp`,
// `narray`, `freeit`). A value that is not an array must be exactly one
// record. The cursor is left on the closing tag. On failure inside an
// element `narray` is that element's number.
dword frGatherElements(octet** np, const octet* end, frVbag* vp, const frValueCoder* c,
                       const frValueContext* cx);
}
