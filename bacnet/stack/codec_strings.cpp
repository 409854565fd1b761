#include "bacnet/stack/codec_strings.h"

#include <string.h>

#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/codec_errors.h"

namespace {

constexpr dword kCodePageOctets = 2;

// The content of the primitive at `p`, or null when there is none or it runs
// past `end`.
const octet* content(const octet* p, const octet* end, frTag* t) {
  if (!dTag(p, end, t) || t->lvt >= frLvtOpeningTag) return nullptr;
  return p + t->hdrlen;
}

// Character set, code page and where the text starts, after the checks of a
// Character String.
struct CharHeader {
  byte charset;
  word codepage;
  const octet* text;
  dword textlen;
  dword total;  // octets of the whole encoding, tag included
};

bool charHeader(const octet* p, const octet* end, CharHeader* h) {
  frTag t;
  const octet* c = content(p, end, &t);
  if (!c || t.length < 1) return false;
  dword prefix = 1;
  word codepage = 0;
  if (c[0] == chrsDBCS) {
    if (t.length < 1 + kCodePageOctets) return false;
    codepage = frLoadBE16(c + 1);
    prefix += kCodePageOctets;
  }
  *h = CharHeader{c[0], codepage, c + prefix, t.length - prefix, t.hdrlen + t.length};
  return true;
}

// memcpy that accepts a null pointer when there is nothing to copy; the few
// octets of a status Bit String are cheaper to copy one by one.
void copyOctets(void* to, const void* from, dword n) {
  if (n > 4) {
    memcpy(to, from, n);
    return;
  }
  for (dword i = 0; i < n; ++i) static_cast<octet*>(to)[i] = static_cast<const octet*>(from)[i];
}

}  // namespace

extern "C" {

void dCHARSTRING(octet** np, const octet* end, frString* s, dword max, dword* err) {
  dCHARSTRINGTEXT(np, end, s, reinterpret_cast<octet*>(s + 1), max, err);
}

void dCHARSTRINGTEXT(octet** np, const octet* end, frString* s, octet* text, dword max, dword* err) {
  CharHeader h;
  if (!charHeader(*np, end, &h)) {
    *err = frErrInvalidTag;
    return;
  }
  s->len = h.textlen;
  s->charset = h.charset;
  s->codepage = h.codepage;
  s->resv = 0;
  copyOctets(text, h.text, h.textlen < max ? h.textlen : max);
  *np += h.total;
}

dword dCHARSTRINGLEN(const octet* p, const octet* end, dword* err) {
  CharHeader h;
  if (!charHeader(p, end, &h)) {
    *err = frErrInvalidTag;
    return 0;
  }
  return h.textlen;
}

dword dOCTETSTRING(octet** np, const octet* end, octet* out, dword max, dword* err) {
  frTag t;
  const octet* c = content(*np, end, &t);
  if (!c) {
    *err = frErrInvalidTag;
    return 0;
  }
  copyOctets(out, c, t.length < max ? t.length : max);
  *np += t.hdrlen + t.length;
  return t.length;
}

dword dBITSTRING(octet** np, const octet* end, byte* out, dword max, dword* err) {
  frTag t;
  const octet* c = content(*np, end, &t);
  if (!c || t.length < 1 || c[0] > 7 || (t.length == 1 && c[0] != 0)) {
    *err = frErrInvalidTag;
    return 0;
  }
  dword data = t.length - 1;
  copyOctets(out, c + 1, data < max ? data : max);
  *np += t.hdrlen + t.length;
  return 8 * data - c[0];
}

octet* eCHARSTRING(octet* p, const frString* s) {
  return eCHARSTRINGTEXT(p, s, reinterpret_cast<const octet*>(s + 1));
}

octet* eCHARSTRINGTEXT(octet* p, const frString* s, const octet* text) {
  bool dbcs = s->charset == chrsDBCS;
  p = eTagLength(p, 0x70, s->len + 1 + (dbcs ? kCodePageOctets : 0));
  *p++ = s->charset;
  if (dbcs) p = frStoreBE16(p, s->codepage);
  copyOctets(p, text, s->len);
  return p + s->len;
}

octet* eOCTETSTRING(octet* p, const octet* data, word n) {
  p = eTagLength(p, 0x60, n);
  copyOctets(p, data, n);
  return p + n;
}

octet* eBITSTRING(octet* p, const byte* bits, octet tag, word nb) {
  dword c = ((dword)nb + 7) / 8;
  p = eTagLength(p, tag, c + 1);
  *p++ = (octet)(8 * c - nb);
  copyOctets(p, bits, c);
  return p + c;
}
}
