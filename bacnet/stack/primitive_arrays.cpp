// Element rules of the arrays of primitives. An element must carry the tag
// number of the array's datatype (another one is a type fault); in the
// priority array a Null stands for a relinquished priority and is held as
// 0xFFFFFFFF.

#include "bacnet/stack/primitive_arrays.h"

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr dword kPriorityNull = 0xFFFFFFFFu;
constexpr dword kMaxElements = 0xFFFF;  // `narray` is a word

bool isPriorityArray(const frValueContext* cx) { return cx->propid == frPropPriorityArray; }

// The priority array of the date-time value objects wraps each date-time in
// tag 1.
bool wrapsDateTimes(const frValueContext* cx) {
  return isPriorityArray(cx) && (cx->objtype == frObjDateTimePatternValue || cx->objtype == frObjDateTimeValue);
}

// One primitive of tag number `number`, or a Null where `nullAllowed`.
dword typedElement(octet** np, const octet* end, byte number, bool nullAllowed, frPVbag* v) {
  if ((**np & 7) >= frLvtOpeningTag) return frErrInvalidTag;
  byte got = **np >> 4;
  if (got != number && !(nullAllowed && got == adtNull)) return frErrInvalidDataType;
  return dPRIMITIVE(np, end, v);
}

dword decodeBoolean(octet** np, const octet* end, void* record, const frValueContext*) {
  frPVbag v;
  dword r = typedElement(np, end, adtBoolean, false, &v);
  if (!r) *static_cast<octet*>(record) = v.pd.uval != 0;
  return r;
}

int encodeBoolean(bag* b, const void* record, const frValueContext*) {
  frPVbag v{};
  v.pdtype = adtBoolean;
  v.pd.uval = *static_cast<const octet*>(record) != 0;
  return frEncodePrimitive(b, &v, false);
}

// Unsigned, Enumerated, Real and Object Identifier elements, held as their 32
// bits (a Real's bit pattern).
template <byte Datatype>
dword decodeDword(octet** np, const octet* end, void* record, const frValueContext* cx) {
  constexpr bool kNullable = Datatype != adtObjectID;
  frPVbag v;
  dword r = typedElement(np, end, Datatype, kNullable && isPriorityArray(cx), &v);
  if (r) return r;
  if (v.pdtype == adtNull)
    memcpy(record, &kPriorityNull, sizeof kPriorityNull);
  else
    memcpy(record, &v.pd, sizeof(dword));
  return 0;
}

template <byte Datatype>
int encodeDword(bag* b, const void* record, const frValueContext* cx) {
  frPVbag v{};
  v.pdtype = Datatype;
  memcpy(&v.pd, record, sizeof(dword));
  if (Datatype != adtObjectID && v.pd.uval == kPriorityNull && isPriorityArray(cx)) v.pdtype = adtNull;
  return frEncodePrimitive(b, &v, false);
}

// An application Date followed at once by an application Time (in the
// priority array of objects 43 and 44: wrapped in opening and closing tag 1)
// is one date-time element.
bool dateTimePair(octet** np, const octet* end, frPVbag* v, bool wrapped) {
  const octet* p = *np;
  long size = wrapped ? 12 : 10;
  if (end - p < size) return false;
  if (wrapped && (*p++ != 0x1E || p[10] != 0x1F)) return false;
  if (p[0] != 0xA4 || p[5] != 0xB4) return false;
  memset(v, 0, sizeof *v);
  v->pdtype = adtDateTime;
  memcpy(&v->pd.dttval.date, p + 1, sizeof(frDate));
  memcpy(&v->pd.dttval.time, p + 6, sizeof(frTime));
  *np += size;
  return true;
}

dword decodeAnyPrimitive(octet** np, const octet* end, void* record, const frValueContext* cx) {
  frPVbag* v = static_cast<frPVbag*>(record);
  if (dateTimePair(np, end, v, wrapsDateTimes(cx))) return 0;
  dword r = dPRIMITIVE(np, end, v);
  return r == frErrNoMemory ? r : (r ? (dword)frErrInvalidDataType : 0);
}

int encodeAnyPrimitive(bag* b, const void* record, const frValueContext* cx) {
  return frEncodePrimitive(b, static_cast<const frPVbag*>(record), wrapsDateTimes(cx));
}

void releaseAnyPrimitive(void* record) { frReleasePrimitive(static_cast<frPVbag*>(record)); }

// Character Strings are packed one after the other in the value's block, each
// its header and text. They are staged back to back and moved to the block
// when the next one does not fit; one longer than the staging area is
// decoded straight into the grown block.
class StringGathering {
 public:
  ~StringGathering() { fruFree(block_); }

  // Room for one string of `textlen` octets; null when memory is short.
  octet* place(dword textlen) {
    dword size = sizeof(frString) + textlen;
    if (size > frStagingOctets - staged_ && !flush()) return nullptr;
    if (size <= frStagingOctets) {
      octet* at = stage_ + staged_;
      staged_ += size;
      return at;
    }
    void* grown = newmalloc(block_, nullptr, blockSize_, size);
    if (!grown) return nullptr;
    block_ = static_cast<octet*>(grown);
    blockSize_ += size;
    return block_ + blockSize_ - size;
  }

  bool flush() {
    if (!staged_) return true;
    void* grown = newmalloc(block_, stage_, blockSize_, staged_);
    if (!grown) return false;
    block_ = static_cast<octet*>(grown);
    blockSize_ += staged_;
    staged_ = 0;
    return true;
  }

  octet* take() {
    octet* b = block_;
    block_ = nullptr;
    return b;
  }

 private:
  octet stage_[frStagingOctets];
  dword staged_ = 0;
  octet* block_ = nullptr;
  dword blockSize_ = 0;
};

// One element: tag number 7 and at least the character-set octet.
dword decodeString(octet** np, const octet* end, StringGathering& g) {
  if ((**np & 7) >= frLvtOpeningTag) return frErrInvalidTag;
  if ((**np >> 4) != adtCharString) return frErrInvalidDataType;
  dword err = 0;
  dword n = dCHARSTRINGLEN(*np, end, &err);
  if (err) return err;
  octet* at = g.place(n);
  if (!at) return frErrNoMemory;
  frString header;
  dCHARSTRINGTEXT(np, end, &header, at + sizeof header, n, &err);
  memcpy(at, &header, sizeof header);
  return 0;
}

dword decodeStrings(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  StringGathering g;
  octet* cursor = *np;
  dword count = 0;
  while (cursor < end && *cursor != cx->etag) {
    if (++count > kMaxElements) return frErrNoMemory;
    dword r = decodeString(&cursor, end, g);
    if (r) {
      vp->narray = (word)count;
      return r;
    }
  }
  if (cursor >= end) return frErrInvalidTag;
  if (!g.flush()) return frErrNoMemory;
  vp->pd.vp = g.take();
  vp->narray = (word)count;
  vp->freeit = vp->pd.vp != nullptr;
  *np = cursor;
  return 0;
}

int encodeStrings(bag* b, frVbag* vb, const frValueContext*) {
  const octet* at = static_cast<const octet*>(vb->pd.vp);
  if (vb->narray && !at) return 1;
  for (dword i = 0; i < vb->narray; ++i) {
    frString header;
    memcpy(&header, at, sizeof header);
    const octet* text = at + sizeof header;
    if (header.len > 0xFFFFFFFFu - 2 * frMaxScalarEncoding) return 1;
    octet* out = bagReserve(b, header.len + 2 * frMaxScalarEncoding);
    if (!out) return 1;
    bagCommit(b, eCHARSTRINGTEXT(out, &header, text));
    at = text + header.len;
  }
  return 0;
}

}  // namespace

extern "C" {

constinit const frValueCoder frBooleanArrayCoder = frElementCoder(1, 512, decodeBoolean, encodeBoolean);
constinit const frValueCoder frUnsignedArrayCoder =
    frElementCoder(4, 128, decodeDword<adtUnsigned>, encodeDword<adtUnsigned>);
constinit const frValueCoder frEnumeratedArrayCoder =
    frElementCoder(4, 128, decodeDword<adtEnumerated>, encodeDword<adtEnumerated>);
constinit const frValueCoder frRealArrayCoder = frElementCoder(4, 128, decodeDword<adtReal>, encodeDword<adtReal>);
constinit const frValueCoder frObjectIdArrayCoder =
    frElementCoder(4, 128, decodeDword<adtObjectID>, encodeDword<adtObjectID>);
constinit const frValueCoder frCharStringArrayCoder = frWholeValueCoder(decodeStrings, encodeStrings);
constinit const frValueCoder frAnyPrimitiveArrayCoder =
    frElementCoder(sizeof(frPVbag), 32, decodeAnyPrimitive, encodeAnyPrimitive, releaseAnyPrimitive);
}
