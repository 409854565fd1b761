// EncodePropertyValue: a value container written as tagged data into a bag,
// straight into the bag's block.

#include <stdint.h>
#include <string.h>

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/value_coders.h"

namespace {

// Room for any fixed-size primitive. The wrapped date-time writes a date and a time, each at most
// frMaxScalarEncoding octets, plus the opening and closing octets of its tag.
constexpr dword kScalarRoom = 2 * frMaxScalarEncoding + 2;  // a wrapped date-time is the largest

// A bit string of up to 64 bits that owns no block keeps its bits inline in pd.bval. A 70-bit
// string, or any string that owns its block, is read from pd.bp.
const byte* bitsOf(const frPVbag* v) { return v->freeit || v->len > 64 ? v->pd.bp : v->pd.bval; }

// Octets beyond kScalarRoom that the value's content needs; false when the
// datatype has no primitive encoding or its block is missing.
bool contentRoom(const frPVbag* v, dword* room) {
  // Only variable-length datatypes add room. A datatype that is not listed gives false, so
  // frEncodePrimitive returns 1 instead of writing nothing.
  switch (v->pdtype) {
    case adtOctetString:
      *room = v->len;
      return v->pd.bp || !v->len;
    case adtCharString:
      // The length check keeps kScalarRoom + room in frEncodePrimitive from wrapping.
      if (!v->pd.sp || v->pd.sp->len > UINT32_MAX - kScalarRoom) return false;
      *room = v->pd.sp->len;
      return true;
    // Bits round up to whole octets, so 10 bits need 2. An empty string may lack its block.
    case adtBitString:
      *room = (v->len + 7u) / 8;
      return bitsOf(v) || !v->len;
    case adtNull: case adtBoolean: case adtUnsigned: case adtInteger: case adtReal: case adtDouble:
    case adtEnumerated: case adtDate: case adtTime: case adtObjectID: case adtDateTime:
      *room = 0;
      return true;
    default: return false;
  }
}

octet* writeDate(octet* p, const frDate& d) { return eDATESTRING(p, d.year, d.month, d.day, d.dow); }
octet* writeTime(octet* p, const frTime& t) { return eTIMESTRING(p, t.hour, t.minute, t.second, t.hundredths); }

// When wrapped, the date and time sit between the opening and closing octets of context tag 1, as
// an element of an any-primitive array needs.
octet* writeDateTime(octet* p, const frDateTime& dt, bool wrapped) {
  if (wrapped) *p++ = 0x1E;
  p = writeTime(writeDate(p, dt.date), dt.time);
  if (wrapped) *p++ = 0x1F;
  return p;
}

}  // namespace

extern "C" {

// Writes without bounds checks. The caller must first reserve kScalarRoom plus what
// frPrimitiveRoom gives, as frEncodePrimitive does.
octet* frWritePrimitive(octet* p, const frPVbag* v, bool wrapDateTime) {
  switch (v->pdtype) {
    case adtNull: return eNULL(p);
    case adtBoolean: return eBOOL(p, v->pd.uval != 0);
    case adtUnsigned: return eUINT(p, v->pd.uval);
    case adtInteger: return eINT(p, v->pd.sval);
    case adtReal: return eREAL(p, v->pd.fval);
    case adtDouble: return eDOUBLE(p, &v->pd.dval);
    case adtOctetString: return eOCTETSTRING(p, v->pd.bp, v->len);
    case adtCharString: return eCHARSTRING(p, v->pd.sp);
    case adtBitString: return eBITSTRING(p, bitsOf(v), 0x80, v->len);
    case adtEnumerated: return eENUM(p, v->pd.uval);
    case adtDate: return writeDate(p, v->pd.dtval);
    case adtTime: return writeTime(p, v->pd.tval);
    case adtObjectID: return etagOBJECTID(p, 0xC0, v->pd.uval);
    case adtDateTime: return writeDateTime(p, v->pd.dttval, wrapDateTime);
    default: return p;  // contentRoom lets no other datatype through
  }
}

bool frPrimitiveRoom(const frPVbag* v, dword* room) { return contentRoom(v, room); }
}

namespace {

// Arrays, lists and constructed values go to their coder. An empty array
// writes nothing, also of a datatype without a coder.
int encodeCollection(bag* b, const frValueCoder* c, frVbag* vb, const frValueContext* cx) {
  // Without a coder, only an empty array with no block succeeds, and it writes nothing. Any other
  // value gives 1.
  if (!c) return cx->isarray && vb->narray == 0 && !vb->pd.vp ? 0 : 1;
  if (c->encodeValue) return c->encodeValue(b, vb, cx);
  // A coder without an element encoder fails, and so do records that are counted but have no
  // block. Records are then written in order at recordSize strides, and the walk stops at the
  // first one that fails.
  if (!c->encodeElement || (vb->narray && !vb->pd.vp)) return 1;
  const octet* record = static_cast<const octet*>(vb->pd.vp);
  for (dword i = 0; i < vb->narray; ++i, record += c->recordSize)
    if (c->encodeElement(b, record, cx)) return 1;
  return 0;
}

}  // namespace

extern "C" {

int frEncodePrimitive(bag* b, const frPVbag* v, bool wrapDateTime) {
  dword room;
  if (!contentRoom(v, &room)) return 1;
  octet* out = bagReserve(b, kScalarRoom + room);
  if (!out) return 1;
  bagCommit(b, frWritePrimitive(out, v, wrapDateTime));
  return 0;
}

int EncodePropertyValue(bag* b, word objtype, dword propid, frVbag* vb) {
  if (vb->pdtype == adtError || vb->pdtype == adtEmptyList) return 0;
  // A value with no records and a primitive datatype is written directly. The container's leading
  // sizeof(frPVbag) octets are read as a primitive container.
  bool scalar = vb->narray == 0 && vb->pdtype <= adtObjectID;
  if (scalar) {
    frPVbag v;
    memcpy(&v, vb, sizeof v);
    return frEncodePrimitive(b, &v, false);
  }
  frValueContext cx{};
  cx.objtype = objtype;
  cx.propid = propid;
  cx.aindex = frNoArrayIndex;
  // Only the table's array flag is used here. The coder is chosen by the container's own pdtype,
  // and cx.aindex marks the whole value.
  AnyDatatype(objtype, propid, &cx.isarray);
  return encodeCollection(b, frValueCoderOf(vb->pdtype), vb, &cx);
}
}
