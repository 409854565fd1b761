/*
 * Reads service parameters at a cursor: one exact tag octet, an error class and code packed as one
 * word, and the end of a nested value. The cursor readers move *np only on success.
 */
#include "bacnet/stack/service_params.h"

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"

namespace {


}  // namespace

extern "C" {

bool frTagOctet(octet** np, const octet* end, octet tag) {
  if (*np >= end || **np != tag) return false;
  ++*np;
  return true;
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
  // Class goes in the high half and code in the low: class 2 with code 31 gives 0x0002001F.
  const dword word = eclass << 16 | ecode;
  return word ? word : frErrPeerDeviceOther;
}

octet* frBalancedEnd(octet* p, const octet* end, octet etag) {
  unsigned depth = 0;
  while (p < end) {
    if (depth == 0 && *p == etag) return p;
    frTag t;
    if (!dTag(p, end, &t)) return nullptr;
    if (t.lvt == frLvtOpeningTag) {
      ++depth;
    } else if (t.lvt == frLvtClosingTag) {
      // A closing tag with nothing open means the value ended before etag.
      if (depth == 0) return nullptr;
      --depth;
    }
    p += t.hdrlen + t.length;
  }
  return nullptr;
}
}
