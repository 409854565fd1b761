/*
 * Reads and writes the tag headers of the tagged encoding. dTag parses a one-octet header inline
 * and hands an extended tag number or an extended length to dTagExtended. Both fill an frTag only
 * when the header, and a primitive's whole content, lie before `end`; the codec's decoders rely on
 * this to read content without checking bounds again. eTag writes the shortest header for a given
 * length, and eStructureTag writes opening and closing tags.
 */
#include "bacnet/stack/codec_tags.h"

#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/codec_errors.h"

namespace {

constexpr byte kExtendedTagNumber = 15;
constexpr byte kExtendedLength = 5;
constexpr byte kApplicationBoolean = 1;

// Tags with an extended tag number or length; out of line, so that the
// common one-octet tag costs little.
[[gnu::noinline]] int dTagExtended(const octet* p, dword left, frTag* t) {
  frTag tag{};
  tag.number = p[0] >> 4;
  tag.context = (p[0] >> 3) & 1;
  tag.lvt = p[0] & 7;
  dword pos = 1;
  if (tag.number == kExtendedTagNumber) {
    // Every read is preceded by a check against `left`, so `pos` never passes it and `left - pos`
    // below cannot wrap.
    if (left < pos + 1) return 0;
    tag.number = p[pos++];
  }
  if (tag.lvt >= frLvtOpeningTag || (!tag.context && tag.number == kApplicationBoolean)) {
    tag.length = 0;
  } else if (tag.lvt < kExtendedLength) {
    tag.length = tag.lvt;
  } else {
    if (left < pos + 1) return 0;
    octet first = p[pos++];
    // Example: 0x65 0xFE 0x01 0x2C is an Octet String whose length byte 254 announces two more
    // octets, so the length is 300 and the header is 4 octets.
    if (first < 254) {
      tag.length = first;
    } else if (first == 254) {
      if (left < pos + 2) return 0;
      tag.length = frLoadBE16(p + pos);
      pos += 2;
    } else {
      if (left < pos + 4) return 0;
      tag.length = frLoadBE32(p + pos);
      pos += 4;
    }
  }
  if (left - pos < tag.length) return 0;
  tag.hdrlen = (byte)pos;
  *t = tag;
  return 1;
}

}  // namespace

extern "C" {

int dTag(const octet* p, const octet* end, frTag* t) {
  if (p >= end) return 0;
  dword left = (dword)(end - p);
  // Most tags are one octet: a tag number below 15, and a length up to 4 or
  // none at all.
  octet o = p[0];
  byte lvt = o & 7;
  if (o >= 0xF0 || lvt == kExtendedLength) return dTagExtended(p, left, t);
  byte context = (o >> 3) & 1;
  // Opening and closing tags and an application Boolean (tag octet 0x10 or 0x11) have no content,
  // whatever the length field holds.
  dword length = lvt >= frLvtOpeningTag || (!context && (o >> 4) == kApplicationBoolean) ? 0 : lvt;
  // `left` is at least 1 here, so the subtraction cannot wrap.
  if (left - 1 < length) return 0;
  *t = frTag{(byte)(o >> 4), context, lvt, 1, length};
  return 1;
}

int dIsContextTag(const octet* p, const octet* end, byte number) {
  frTag t;
  return dTag(p, end, &t) && t.context && t.number == number && t.lvt < frLvtOpeningTag;
}

dword dLength(const octet* p, const octet* end, dword* err) {
  frTag t;
  if (!dTag(p, end, &t) || t.lvt >= frLvtOpeningTag) {
    *err = frErrInvalidTag;
    return 0;
  }
  return t.length;
}

// `base` carries the tag number in its high nibble and the class in bit 0x08.
octet* eTagLength(octet* p, octet base, dword len) { return eTag(p, base >> 4, base & 0x08, len); }

octet* eTag(octet* p, byte number, bool context, dword len) {
  octet* first = p;
  octet cls = context ? 0x08 : 0x00;
  if (number < kExtendedTagNumber) {
    *p++ = (octet)(number << 4 | cls);
  } else {
    *p++ = (octet)(0xF0 | cls);
    *p++ = number;
  }
  // The length field belongs in the first octet, not the last one written: an extended tag number
  // puts its own octet between them.
  if (len < kExtendedLength) {
    *first |= (octet)len;
    return p;
  }
  *first |= kExtendedLength;
  // A length of 300 sets field 5, then writes 254 and 01 2C.
  if (len <= 253) {
    *p++ = (octet)len;
  } else if (len <= 0xFFFF) {
    *p++ = 254;
    p = frStoreBE16(p, (word)len);
  } else {
    *p++ = 255;
    p = frStoreBE32(p, len);
  }
  return p;
}

namespace {

// Always the context class, with `lvt` 6 for an opening tag and 7 for a closing tag.
octet* eStructureTag(octet* p, byte number, octet lvt) {
  if (number < kExtendedTagNumber) {
    *p++ = (octet)(number << 4 | 0x08 | lvt);
  } else {
    *p++ = (octet)(0xF8 | lvt);
    *p++ = number;
  }
  return p;
}

}  // namespace

octet* eOpeningTag(octet* p, byte number) { return eStructureTag(p, number, frLvtOpeningTag); }
octet* eClosingTag(octet* p, byte number) { return eStructureTag(p, number, frLvtClosingTag); }
}
