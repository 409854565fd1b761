// One application-tagged primitive into a frPVbag (dPRIMITIVE), and a Bit
// String under any tag (dtagBITSTRING).

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"

namespace {

constexpr byte kOpeningTag = 6;
constexpr byte kInlineBitOctets = 7;  // data octets a Bit String keeps in pd.bval
constexpr dword kMaxCount = 0xFFFF;   // `len` counts octets and bits in a word

// The tag octet that a fixed-size primitive must carry (application class,
// its one length); 0 where any length or class is accepted.
constexpr octet kExactTag[] = {0, 0, 0, 0, 0x44, 0x55, 0, 0, 0, 0, 0xA4, 0xB4, 0xC4};

bool tagFits(const octet* p, const octet* end, byte number) {
  switch (number) {
    case adtNull: return *p == 0x00;
    case adtBoolean: return *p == 0x10 || *p == 0x11;
    case adtDouble: return *p == 0x55 && end - p > 1 && p[1] == 8;
    default: return !kExactTag[number] || *p == kExactTag[number];
  }
}

dword octetString(octet** np, const octet* end, frPVbag* vp) {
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
dword charString(octet** np, const octet* end, frPVbag* vp) {
  dword err = 0;
  dword n = dCHARSTRINGLEN(*np, end, &err);
  if (err) return err;
  frString* s = static_cast<frString*>(fruMalloc(sizeof(frString) + n));
  if (!s) return frErrNoMemory;
  dCHARSTRING(np, end, s, n, &err);
  vp->pd.sp = s;
  vp->freeit = 1;
  return 0;
}

dword decodeDate(octet** np, const octet* end, frPVbag* vp, dword* err) {
  word year;
  frDate& d = vp->pd.dtval;
  dDATESTRING(np, end, &year, &d.month, &d.day, &d.dow, err);
  d.year = (byte)(year - 1900);
  return *err;
}

dword decodeTime(octet** np, const octet* end, frPVbag* vp, dword* err) {
  frTime& t = vp->pd.tval;
  dTIMESTRING(np, end, &t.hour, &t.minute, &t.second, &t.hundredths, err);
  return *err;
}

dword decodeObjectId(octet** np, const octet* end, frPVbag* vp, dword* err) {
  word type = 0;
  dword instance = dOBJECTID(np, end, &type, err);
  vp->pd.uval = (dword)type << 22 | instance;
  return *err;
}

dword value(octet** np, const octet* end, byte number, frPVbag* vp) {
  dword err = 0;
  switch (number) {
    case adtNull: dNULL(np, end, &err); return err;
    case adtBoolean: vp->pd.uval = dBOOL(np, end, &err); return err;
    case adtUnsigned: vp->pd.uval = dUINT(np, end, &err); return err;
    case adtInteger: vp->pd.sval = dINT(np, end, &err); return err;
    case adtReal: vp->pd.fval = dREAL(np, end, &err); return err;
    case adtDouble: dDOUBLE(np, end, &vp->pd.dval, &err); return err;
    case adtOctetString: return octetString(np, end, vp);
    case adtCharString: return charString(np, end, vp);
    case adtBitString: return dtagBITSTRING(np, end, vp);
    case adtEnumerated: vp->pd.uval = dENUM(np, end, &err); return err;
    case adtDate: return decodeDate(np, end, vp, &err);
    case adtTime: return decodeTime(np, end, vp, &err);
    case adtObjectID: return decodeObjectId(np, end, vp, &err);
    default: return frErrInvalidDataType;
  }
}

}  // namespace

extern "C" {

dword dPRIMITIVE(octet** np, const octet* end, frPVbag* vp) {
  vp->narray = 0;
  vp->freeit = 0;
  vp->len = 0;
  memset(&vp->pd, 0, sizeof vp->pd);
  if (*np >= end || (**np & 7) >= kOpeningTag) return frErrInvalidTag;
  byte number = **np >> 4;
  if (number > adtObjectID) return frErrInvalidDataType;
  if (!tagFits(*np, end, number)) return frErrInvalidTag;
  octet* cursor = *np;
  dword r = value(&cursor, end, number, vp);
  if (r) {
    vp->pd.vp = nullptr;
    return r;
  }
  vp->pdtype = number;
  *np = cursor;
  return 0;
}

dword dtagBITSTRING(octet** np, const octet* end, frPVbag* vp) {
  frTag t;
  if (!dTag(*np, end, &t) || t.lvt >= kOpeningTag || t.length < 1) return frErrInvalidTag;
  dword data = t.length - 1;
  octet* block = nullptr;
  if (data > kInlineBitOctets && !(block = static_cast<octet*>(fruMalloc(data)))) {
    vp->pd.vp = nullptr;
    return frErrNoMemory;
  }
  octet* cursor = *np;
  dword err = 0;
  memset(&vp->pd, 0, sizeof vp->pd);
  dword bits = dBITSTRING(&cursor, end, block ? block : vp->pd.bval, data, &err);
  if (!err && bits > kMaxCount) err = frErrNoMemory;
  if (err) {
    fruFree(block);
    vp->pd.vp = nullptr;
    return err;
  }
  if (block) vp->pd.bp = block;
  vp->pdtype = adtBitString;
  vp->narray = 0;
  vp->freeit = block != nullptr;
  vp->len = (word)bits;
  *np = cursor;
  return 0;
}
}
