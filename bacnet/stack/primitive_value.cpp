// One application-tagged primitive into a container (dPRIMITIVE, and the
// scalar values of dANY straight into their frVbag), and a Bit String under
// any tag (dtagBITSTRING).

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/value_coders.h"

namespace {

constexpr byte kInlineBitOctets = 7;  // data octets a Bit String keeps in pd.bval
constexpr dword kMaxCount = 0xFFFF;   // `len` counts octets and bits in a word

// frPVbag and frVbag carry the same members under the same names; the
// decoders below fill either.
template <typename Bag>
dword octetString(octet** np, const octet* end, Bag* vp) {
  dword err = 0;
  dword n = dLength(*np, end, &err);
  if (err) return err;
  if (n > kMaxCount) return frErrNoMemory;
  octet* block = nullptr;
  if (n && !(block = static_cast<octet*>(fruMalloc(n)))) return frErrNoMemory;
  dOCTETSTRING(np, end, block, n, &err);
  vp->pd.bp = block;
  vp->len = (word)n;
  vp->freeit = block != nullptr;
  return 0;
}

// The block is sized from the text length as checked against `end`, and
// `len` is the number of octets stored.
template <typename Bag>
dword charString(octet** np, const octet* end, Bag* vp) {
  frString* s;
  dword r = frDecodeStringBlock(np, end, &s);
  if (r) return r;
  vp->pd.sp = s;
  vp->freeit = 1;
  return 0;
}

// Read inline first; a string of more data octets than fit is read again
// into a block of its own.
template <typename Bag>
dword bitString(octet** np, const octet* end, Bag* vp) {
  dword err = 0;
  octet* cursor = *np;
  dword bits = dBITSTRING(&cursor, end, vp->pd.bval, kInlineBitOctets, &err);
  if (err) return err;
  octet* block = nullptr;
  if (bits > 8 * kInlineBitOctets) {
    if (bits > kMaxCount) return frErrNoMemory;
    dword data = (bits + 7) / 8;  // at most 7 bits are unused
    if (!(block = static_cast<octet*>(fruMalloc(data)))) return frErrNoMemory;
    cursor = *np;
    dBITSTRING(&cursor, end, block, data, &err);
    vp->pd.bp = block;
  }
  vp->freeit = block != nullptr;
  vp->len = (word)bits;
  *np = cursor;
  return 0;
}

// The primitive at the cursor, under any tag, decoded as `datatype`; only
// its structure (lengths) is checked.
template <typename Bag>
void clear(Bag* vp) {
  vp->narray = 0;
  vp->freeit = 0;
  vp->len = 0;
  vp->pd.dval = 0;
}

template <typename Bag>
dword primitiveAs(octet** np, const octet* end, Bag* vp, byte datatype) {
  clear(vp);
  if (*np >= end || (**np & 7) >= frLvtOpeningTag) return frErrInvalidTag;
  octet* cursor = *np;
  dword err = 0;
  switch (datatype) {
    case adtNull: dNULL(&cursor, end, &err); break;
    case adtBoolean: vp->pd.uval = dBOOL(&cursor, end, &err); break;
    case adtUnsigned: vp->pd.uval = dUINT(&cursor, end, &err); break;
    case adtInteger: vp->pd.sval = dINT(&cursor, end, &err); break;
    case adtReal: vp->pd.fval = dREAL(&cursor, end, &err); break;
    case adtDouble: dDOUBLE(&cursor, end, &vp->pd.dval, &err); break;
    case adtOctetString: err = octetString(&cursor, end, vp); break;
    case adtCharString: err = charString(&cursor, end, vp); break;
    case adtBitString: err = bitString(&cursor, end, vp); break;
    case adtEnumerated: vp->pd.uval = dENUM(&cursor, end, &err); break;
    case adtDate: {
      word year;
      frDate& d = vp->pd.dtval;
      dDATESTRING(&cursor, end, &year, &d.month, &d.day, &d.dow, &err);
      d.year = (byte)(year - 1900);
      break;
    }
    case adtTime: {
      frTime& t = vp->pd.tval;
      dTIMESTRING(&cursor, end, &t.hour, &t.minute, &t.second, &t.hundredths, &err);
      break;
    }
    case adtObjectID: {
      word type = 0;
      dword instance = dOBJECTID(&cursor, end, &type, &err);
      vp->pd.uval = frObjectId(type, instance);
      break;
    }
    default: return frErrInvalidDataType;
  }
  if (err) {
    vp->pd.vp = nullptr;
    return err;
  }
  vp->pdtype = datatype;
  *np = cursor;
  return 0;
}

// The application tag octet that a fixed-size datatype requires; 0 for the
// datatypes whose length varies.
int requiredTagOctet(byte number) {
  switch (number) {
    case adtReal: return 0x44;
    case adtDouble: return 0x55;
    case adtDate: return 0xA4;
    case adtTime: return 0xB4;
    case adtObjectID: return 0xC4;
    default: return 0;
  }
}

// The value by its tag number; the fixed-size datatypes must carry their one
// application tag octet.
template <typename Bag>
dword primitive(octet** np, const octet* end, Bag* vp) {
  if (*np >= end || (**np & 7) >= frLvtOpeningTag) {
    clear(vp);
    return frErrInvalidTag;
  }
  octet first = **np;
  byte number = first >> 4;
  int required = requiredTagOctet(number);
  bool malformed = (number == adtNull && first != 0x00) || (number == adtBoolean && first > 0x11) ||
                   (required && first != required) ||
                   (number == adtDouble && (end - *np < 2 || (*np)[1] != 8));
  if (malformed) {
    clear(vp);
    return frErrInvalidTag;
  }
  return primitiveAs(np, end, vp, number);
}

}  // namespace

extern "C" {

dword frDecodeStringBlock(octet** np, const octet* end, frString** out) {
  dword err = 0;
  dword n = dCHARSTRINGLEN(*np, end, &err);
  if (err) return err;
  frString* s = static_cast<frString*>(fruMalloc(sizeof(frString) + n));
  if (!s) return frErrNoMemory;
  dCHARSTRING(np, end, s, n, &err);
  *out = s;
  return 0;
}

dword dPRIMITIVE(octet** np, const octet* end, frPVbag* vp) { return primitive(np, end, vp); }

dword frDecodePrimitive(octet** np, const octet* end, frVbag* vp) { return primitive(np, end, vp); }

dword frDecodePrimitiveAs(octet** np, const octet* end, frPVbag* vp, byte datatype) {
  return primitiveAs(np, end, vp, datatype);
}

dword dtagBITSTRING(octet** np, const octet* end, frPVbag* vp) {
  vp->pd.dval = 0;
  dword r = bitString(np, end, vp);
  if (r) {
    vp->pd.vp = nullptr;
    return r;
  }
  vp->pdtype = adtBitString;
  vp->narray = 0;
  return 0;
}
}
