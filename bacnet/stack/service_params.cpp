#include "bacnet/stack/service_params.h"

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"

namespace {

constexpr byte kOpeningTag = 6;
constexpr byte kClosingTag = 7;
constexpr dword kObjectIdLength = 4;

bool primitiveContextTag(const octet* p, const octet* end, byte tag, frTag* t) {
  return dTag(p, end, t) && t->context && t->number == tag && t->lvt < kOpeningTag;
}

}  // namespace

extern "C" {

bool frContextUnsigned(octet** np, const octet* end, byte tag, dword* value) {
  frTag t;
  if (!primitiveContextTag(*np, end, tag, &t)) return false;
  dword err = 0;
  const dword v = dUINT(np, end, &err);
  if (err) return false;
  *value = v;
  return true;
}

bool frContextObjectId(octet** np, const octet* end, byte tag, dword* objid) {
  frTag t;
  if (!primitiveContextTag(*np, end, tag, &t) || t.length != kObjectIdLength) return false;
  dword err = 0;
  word type = 0;
  const dword instance = dOBJECTID(np, end, &type, &err);
  if (err) return false;
  *objid = (dword)type << 22 | instance;
  return true;
}

bool frTagOctet(octet** np, const octet* end, octet tag) {
  if (*np >= end || **np != tag) return false;
  ++*np;
  return true;
}

bool frIsContextTag(const octet* p, const octet* end, byte tag) {
  frTag t;
  return dTag(p, end, &t) && t.context && t.number == tag;
}

dword frErrorWord(octet** np, const octet* end, dword* err) {
  octet* p = *np;
  dword e = 0;
  const dword eclass = dENUM(&p, end, &e);
  const dword ecode = dENUM(&p, end, &e);
  if (e || eclass > 0xFFFF || ecode > 0xFFFF) {
    *err = frErrInvalidTag;
    return 0;
  }
  *np = p;
  const dword word = eclass << 16 | ecode;
  return word ? word : frErrPeerDeviceOther;
}

octet* frBalancedEnd(octet* p, const octet* end, octet etag) {
  unsigned depth = 0;
  while (p < end) {
    if (depth == 0 && *p == etag) return p;
    frTag t;
    if (!dTag(p, end, &t)) return nullptr;
    if (t.lvt == kOpeningTag) {
      ++depth;
    } else if (t.lvt == kClosingTag) {
      if (depth == 0) return nullptr;
      --depth;
    }
    p += t.hdrlen + t.length;
  }
  return nullptr;
}
}
