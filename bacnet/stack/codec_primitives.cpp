/*
 * Converts the scalar primitives between their tagged encoding and C values. Each decoder first
 * tries a fast path that reads a one-octet tag directly. An extended tag number or length, or
 * anything malformed, goes through dTag instead: fixedContent does this for fixed-size types and
 * dDWORDlong for integers. Encoders write their tag octet themselves. Integers are sized by
 * significantOctets to the fewest octets that keep the value, and each encoder returns the
 * position after what it wrote.
 */
#include "bacnet/stack/codec_primitives.h"

#include <string.h>

#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {


// Reads the tag at the cursor and checks that it is a primitive with exactly
// `size` content octets. Returns the content and moves the cursor past it, or
// returns null, sets *err and leaves the cursor.
const octet* fixedContent(octet** np, const octet* end, dword size, dword* err) {
  // Fast-path example: a Real tagged 0x44 has tag number 4 below 15, is not a Boolean, and its
  // length field 4 equals `size`. With at least five octets left, the cursor moves five and the
  // content starts one octet past the tag.
  const octet* p = *np;
  // The common form: the length in the one tag octet (not an application
  // Boolean, whose length field is its value).
  if (size < 5 && p < end && p[0] < 0xF0 && (p[0] & 7u) == size && (p[0] & 0xF8) != 0x10 &&
      (dword)(end - p) > size) {
    *np += 1 + size;
    return p + 1;
  }
  // Extended tag numbers, extended lengths (every Double, whose eight octets need one) and
  // anything that failed a test above land here. dTag checks that the content fits; an opening or
  // closing tag, or a length other than `size`, is refused with the cursor unmoved.
  frTag t;
  if (!dTag(*np, end, &t) || t.lvt >= frLvtOpeningTag || t.length != size) {
    *err = frErrInvalidTag;
    return nullptr;
  }
  const octet* content = *np + t.hdrlen;
  *np += t.hdrlen + t.length;
  return content;
}

// Octets that an integer of `sgnd` signedness uses, from the most significant
// of the four; the last one is always kept.
unsigned significantOctets(dword val, bool sgnd) {
  // Drops a leading octet while it carries only sign. Unsigned 0x100 ends at 2 (01 00). Signed 128
  // also stops at 2 (00 80), since dropping the zero would leave 80, which reads as negative.
  // Signed -1 drops down to the single octet FF.
  unsigned n = 4;
  while (n > 1) {
    octet top = (octet)(val >> (8 * (n - 1)));
    octet next = (octet)(val >> (8 * (n - 2)));
    bool dropZero = top == 0x00 && (!sgnd || !(next & 0x80));
    bool dropOnes = sgnd && top == 0xFF && (next & 0x80);
    if (!dropZero && !dropOnes) break;
    --n;
  }
  return n;
}

// Writes the low `n` octets of `val`, most significant first, with no bound: the caller sizes the
// output.
octet* writeValueOctets(octet* p, dword val, unsigned n) {
  for (unsigned i = n; i > 0; --i) *p++ = (octet)(val >> (8 * (i - 1)));
  return p;
}

// Integers under an extended tag or length, and whatever is malformed. Out
// of line, so that the common form costs little.
[[gnu::noinline]] dword dDWORDlong(octet** np, const octet* end, bool sgnd, dword* err) {
  frTag t;
  if (!dTag(*np, end, &t) || t.lvt >= frLvtOpeningTag) {
    *err = frErrInvalidTag;
    return 0;
  }
  const octet* v = *np + t.hdrlen;
  dword n = t.length;
  // dTag has already checked that all `n` content octets lie before `end`, so reading v[0] and the
  // loops below stay in bounds. `pad` is the octet a signed negative value extends with.
  octet pad = (sgnd && n > 0 && (v[0] & 0x80)) ? 0xFF : 0x00;
  // Octets above the low four must only repeat the sign (or be zero), and
  // the low four must then carry the same sign.
  if (n > 4) {
    // Signed five-octet FF FF FF FF FE passes, because the extra FF repeats the sign and the next
    // octet agrees, and yields 0xFFFFFFFE, which is -2. Signed 00 80 00 00 00 fails the sign check
    // below; read unsigned, it gives 0x80000000.
    for (dword i = 0; i < n - 4; ++i) {
      if (v[i] != pad) {
        *err = frErrInvalidTag;
        return 0;
      }
    }
    if (sgnd && ((v[n - 4] ^ pad) & 0x80)) {
      *err = frErrInvalidTag;
      return 0;
    }
  }
  // Seeding with the pad sign-extends content shorter than four octets. Only the last four octets
  // are shifted in, and empty content gives 0.
  dword result = pad ? 0xFFFFFFFFu : 0;
  for (dword i = n > 4 ? n - 4 : 0; i < n; ++i) result = (result << 8) | v[i];
  *np += t.hdrlen + n;
  return result;
}

}  // namespace

extern "C" {

// Null is fixed content of zero octets, so the content pointer is not needed.
void dNULL(octet** np, const octet* end, dword* err) { fixedContent(np, end, 0, err); }

bool dBOOL(octet** np, const octet* end, dword* err) {
  frTag t;
  if (!dTag(*np, end, &t) || t.lvt >= frLvtOpeningTag) {
    *err = frErrInvalidTag;
    return false;
  }
  // In the application class the length field is the value itself, 0 or 1, and no content octet
  // follows, so the cursor moves only past the header.
  if (!t.context) {
    if (t.lvt > 1) {
      *err = frErrInvalidTag;
      return false;
    }
    *np += t.hdrlen;
    return t.lvt == 1;
  }
  // In the context class there is exactly one content octet, and any nonzero value reads as true.
  const octet* v = fixedContent(np, end, 1, err);
  return v && *v != 0;
}

dword dDWORD(octet** np, const octet* end, bool sgnd, dword* err) {
  // The common form: one tag octet (not an application Boolean) and at most
  // four value octets.
  const octet* p = *np;
  // Signed 0x31 0xFE: n is 1 and the content's top bit is set, so v starts as all ones and ends as
  // 0xFFFFFFFE, which is -2. The same octets read unsigned give 0xFE.
  if (p < end) {
    octet o = p[0];
    dword n = o & 7;
    if (o < 0xF0 && n <= 4 && (o & 0xF8) != 0x10 && n < (dword)(end - p)) {
      dword v = (sgnd && n && (p[1] & 0x80)) ? 0xFFFFFFFFu : 0;
      for (dword i = 1; i <= n; ++i) v = v << 8 | p[i];
      *np += 1 + n;
      return v;
    }
  }
  // Lengths over four, extended tags and lengths, opening and closing tags and truncated content
  // all take the out-of-line path.
  return dDWORDlong(np, end, sgnd, err);
}

dword dUINT(octet** np, const octet* end, dword* err) { return dDWORD(np, end, false, err); }
dword dENUM(octet** np, const octet* end, dword* err) { return dDWORD(np, end, false, err); }
// dDWORD returns the value already sign-extended to 32 bits, so the cast yields the negative
// number.
int32_t dINT(octet** np, const octet* end, dword* err) { return (int32_t)dDWORD(np, end, true, err); }
dword dCONTEXT(octet** np, const octet* end, bool sgnd, dword* err) { return dDWORD(np, end, sgnd, err); }

bool dContextUnsigned(octet** np, const octet* end, byte tag, dword* value) {
  if (!dIsContextTag(*np, end, tag)) return false;
  // A local error word keeps a mismatch from reaching any caller state; a failed decoder moves
  // nothing, so the cursor and *value stay as they were.
  dword err = 0;
  const dword v = dUINT(np, end, &err);
  if (err) return false;
  *value = v;
  return true;
}

bool dContextObjectID(octet** np, const octet* end, byte tag, dword* value) {
  if (!dIsContextTag(*np, end, tag)) return false;
  dword err = 0;
  word type = 0;
  const dword instance = dOBJECTID(np, end, &type, &err);
  if (err) return false;
  *value = frObjectId(type, instance);
  return true;
}

float dREAL(octet** np, const octet* end, dword* err) {
  const octet* v = fixedContent(np, end, 4, err);
  if (!v) return 0;
  // The big-endian bits are copied into the float with memcpy, which reinterprets them without a
  // pointer cast.
  dword bits = frLoadBE32(v);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

double dDOUBLE(octet** np, const octet* end, double* out, dword* err) {
  const octet* v = fixedContent(np, end, 8, err);
  if (!v) return 0;
  // The high word comes first, since the encoding is big-endian across all eight octets.
  uint64_t bits = (uint64_t)frLoadBE32(v) << 32 | frLoadBE32(v + 4);
  double d;
  memcpy(&d, &bits, sizeof d);
  *out = d;
  return d;
}

dword dOBJECTID(octet** np, const octet* end, word* type, dword* err) {
  const octet* v = fixedContent(np, end, 4, err);
  if (!v) return 0;
  dword id = frLoadBE32(v);
  *type = frObjectType(id);
  return frObjectInstance(id);
}

void dDATESTRING(octet** np, const octet* end, word* year, octet* month, octet* day, octet* dow,
                 dword* err) {
  const octet* v = fixedContent(np, end, 4, err);
  if (!v) return;
  *year = (word)(1900 + v[0]);
  *month = v[1];
  *day = v[2];
  *dow = v[3];
}

void dTIMESTRING(octet** np, const octet* end, octet* hour, octet* minute, octet* second,
                 octet* hundredths, dword* err) {
  const octet* v = fixedContent(np, end, 4, err);
  if (!v) return;
  *hour = v[0];
  *minute = v[1];
  *second = v[2];
  *hundredths = v[3];
}

octet* eNULL(octet* p) {
  *p++ = 0x00;
  return p;
}

// Writes an application Boolean: tag 1 with the value in the length field and no content octet.
octet* eBOOL(octet* p, bool v) {
  *p++ = v ? 0x11 : 0x10;
  return p;
}

octet* eDWORD(octet* p, dword val, octet utag, bool sgnd) {
  // eUINT(300) has two significant octets, so the tag octet is 0x20 + 2 = 0x22, followed by 01 2C.
  unsigned n = significantOctets(val, sgnd);
  *p++ = (octet)(utag + n);
  return writeValueOctets(p, val, n);
}

octet* eUINT(octet* p, dword val) { return eDWORD(p, val, 0x20, false); }
octet* eINT(octet* p, int32_t val) { return eDWORD(p, (dword)val, 0x30, true); }
octet* eENUM(octet* p, dword val) { return eDWORD(p, val, 0x90, false); }

octet* eDWORDcontext(octet* p, dword val, octet tagnum, bool sgnd) {
  unsigned n = significantOctets(val, sgnd);
  // Context tag 2 with unsigned 5 gives 0x29 then 05. From tag number 15 on, the tag octet carries
  // 15 and the number follows in its own octet.
  if (tagnum < 15) {
    *p++ = (octet)((tagnum << 4) | 0x08 | n);
  } else {
    *p++ = (octet)(0xF8 | n);
    *p++ = tagnum;
  }
  return writeValueOctets(p, val, n);
}

octet* eREAL(octet* p, float v) {
  dword bits;
  memcpy(&bits, &v, sizeof bits);
  *p++ = 0x44;
  return frStoreBE32(p, bits);
}

// 0x55 is application tag 5 with length field 5, meaning an extended length; the octet 0x08 after
// it is that length.
octet* eDOUBLE(octet* p, const double* v) {
  uint64_t bits;
  memcpy(&bits, v, sizeof bits);
  *p++ = 0x55;
  *p++ = 0x08;
  p = frStoreBE32(p, (dword)(bits >> 32));
  return frStoreBE32(p, (dword)bits);
}

// 0xC4 is application tag 12 with length 4.
octet* eOBJECTID(octet* p, word type, dword inst) {
  *p++ = 0xC4;
  return frStoreBE32(p, frObjectId(type, inst));
}

// Adding 4 sets length 4 in a tag octet whose length field is 0: 0x08 (context tag 0) becomes
// 0x0C.
octet* etagOBJECTID(octet* p, octet tag, dword objid) {
  *p++ = (octet)(tag + 4);
  return frStoreBE32(p, objid);
}

octet* eDATESTRING(octet* p, word year, octet month, octet day, octet dow) {
  // A year below 1900 is taken as already an offset. 0xA4 is application tag 10 with length 4, and
  // each out-of-range field is written as 255.
  dword y = year >= 1900 ? year - 1900u : year;
  *p++ = 0xA4;
  *p++ = (octet)(y > 255 ? 255 : y);
  *p++ = (month == 0 || month > 14) ? 255 : month;
  *p++ = (day == 0 || day > 34) ? 255 : day;
  *p++ = (dow == 0 || dow > 7) ? 255 : dow;
  return p;
}

// 0xB4 is application tag 11 with length 4.
octet* eTIMESTRING(octet* p, octet hour, octet minute, octet second, octet hundredths) {
  *p++ = 0xB4;
  *p++ = hour >= 24 ? 255 : hour;
  *p++ = minute >= 60 ? 255 : minute;
  *p++ = second >= 60 ? 255 : second;
  *p++ = hundredths >= 100 ? 255 : hundredths;
  return p;
}
}
