/*
 * Each Vector pairs a name and its expected octets with two closures: the encoder writes into a
 * caller's buffer and returns the end, and the decoder advances the caller's cursor, reports
 * errors through *err and returns whether the value read matches. The builders such as uintVector
 * capture the expected value once and use it on both sides, so a vector cannot encode one value
 * and check another. StringBlock lays out an frString header and its text in one buffer for the
 * string codec. Input holds an exactly sized copy of the wire octets, and all() gathers every
 * vector in order.
 */
#pragma once

// Encodings shared by the codec tests, the truncation sweep, the fuzz seeds
// and the 32-bit ARM driver: each vector has its wire octets, the encoder call
// that must produce them and the decoder call that must read them back.

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "support/octets.h"

namespace codec_vectors {

// One test case; the codec tests instantiate a parameterized suite over these and run the encoder
// and decoder against the same wire octets.
struct Vector {
  // Shown by PrintTo and used for the test names, so it needs to read clearly; the name builder
  // replaces non-alphanumeric characters.
  std::string name;
  // The full encoding, tag octet included, that the encoder must write and the decoder must
  // consume to the last octet.
  Octets wire;
  // Writes the encoding into a buffer large enough; returns the end.
  std::function<octet*(octet*)> encode;
  // Decodes at the cursor; returns whether the decoded value is the one
  // expected (only meaningful when *err stays 0).
  std::function<bool(octet**, const octet*, dword*)> decode;
};

// Found by googletest through argument-dependent lookup, so a failing parameter prints as its name
// rather than as raw bytes of the closures.
inline void PrintTo(const Vector& v, std::ostream* os) { *os << v.name; }

// A frString block with room for its text.
struct StringBlock {
  // The frString header followed by the text and one spare octet, all zero-filled by the vector's
  // value initialization.
  std::vector<octet> block;
  // The header sits at offset 0; the text starts right after it, at s() + 1, because pointer
  // arithmetic on frString* steps by sizeof(frString).
  frString* s() { return reinterpret_cast<frString*>(block.data()); }
  // For textlen 3 this allocates sizeof(frString) + 4 octets, so the spare octet after the text
  // stays zero.
  explicit StringBlock(size_t textlen) : block(sizeof(frString) + textlen + 1) {}
  // Builds a block holding the text with its charset and codepage, ready to pass to eCHARSTRING.
  static StringBlock of(const std::string& text, byte charset, word codepage = 0) {
    // The length is a dword; refusing more also tells the compiler that the
    // block's size cannot wrap around a 32-bit size_t.
    if (text.size() > std::numeric_limits<dword>::max() - sizeof(frString) - 1)
      throw std::length_error("text too long for a frString");
    // The block is sized from the text, so the memcpy below always fits.
    StringBlock b(text.size());
    b.s()->len = (dword)text.size();
    b.s()->charset = charset;
    b.s()->codepage = codepage;
    // Copies only text.size() octets; the spare zero octet after them is left as it is.
    memcpy(b.s() + 1, text.data(), text.size());
    return b;
  }
  // Reads exactly len octets after the header, so a decoder must not set len above the capacity
  // the block was built with.
  std::string text() { return std::string(reinterpret_cast<char*>(s() + 1), s()->len); }
};

// An exactly sized heap copy, so that the sanitizer sees any read past its end.
struct Input {
  // Sized to the wire exactly, with no padding, so any read past the last octet leaves the
  // allocation.
  std::unique_ptr<octet[]> buf;
  size_t n;
  // An empty wire still allocates a zero-length array, and the copy is skipped because data() of
  // an empty container need not be a valid source.
  explicit Input(const Octets& wire) : buf(new octet[wire.size()]), n(wire.size()) {
    if (n) memcpy(buf.get(), wire.data(), n);
  }
  // The cursor start; not const, because the decoders take octet** and move it.
  octet* begin() const { return buf.get(); }
  // One past the last octet, the limit handed to each decoder.
  const octet* end() const { return buf.get() + n; }
};

// Builds the long payloads of the length-boundary vectors, for example 65535 copies of 0xAB.
inline Octets repeat(octet o, size_t n) { return Octets(n, o); }

// For v = 72 the name reads "Unsigned 72"; the decoder closure reports a match only on equality,
// and callers check *err separately.
inline Vector uintVector(dword v, Octets wire) {
  return {"Unsigned " + std::to_string(v), wire, [v](octet* p) { return eUINT(p, v); },
          [v](octet** np, const octet* end, dword* err) { return dUINT(np, end, err) == v; }};
}

// Signed values need one more octet than unsigned ones whenever the top bit of the shortest form
// would flip the sign.
inline Vector intVector(int32_t v, Octets wire) {
  return {"Signed " + std::to_string(v), wire, [v](octet* p) { return eINT(p, v); },
          [v](octet** np, const octet* end, dword* err) { return dINT(np, end, err) == v; }};
}

// Same shape as uintVector, with the enumerated pair of codec calls.
inline Vector enumVector(dword v, Octets wire) {
  return {"Enumerated " + std::to_string(v), wire, [v](octet* p) { return eENUM(p, v); },
          [v](octet** np, const octet* end, dword* err) { return dENUM(np, end, err) == v; }};
}

// The tag octet carries the tag number in its high nibble, the context-class bit 0x08 and the
// length in its low three bits. contextVector(5, 3, false, {0x39, 0x05}) gives 0x39 = 3 << 4 |
// 0x08 | 1. Tag 20 does not fit a nibble, so its vector uses 0xF9 followed by a tag octet of 0x14.
inline Vector contextVector(dword v, octet tag, bool sgnd, Octets wire) {
  return {"Context " + std::to_string(tag) + (sgnd ? " signed " : " unsigned ") + std::to_string(v), wire,
          [=](octet* p) { return eDWORDcontext(p, v, tag, sgnd); },
          [=](octet** np, const octet* end, dword* err) { return dCONTEXT(np, end, sgnd, err) == v; }};
}

// The match is decided by memcmp on the bits, so -0.0f is told apart from 0.0f, which == would
// treat as equal.
inline Vector realVector(float v, Octets wire) {
  return {"Real " + std::to_string(v), wire, [v](octet* p) { return eREAL(p, v); },
          [v](octet** np, const octet* end, dword* err) {
            // dREAL returns the value it read; the cursor moves through np.
            float f = dREAL(np, end, err);
            return memcmp(&f, &v, sizeof f) == 0;
          }};
}

// eDOUBLE takes the value by pointer, and dDOUBLE both returns the value and stores it through
// out.
inline Vector doubleVector(double v, Octets wire) {
  return {"Double " + std::to_string(v), wire, [v](octet* p) { return eDOUBLE(p, &v); },
          [v](octet** np, const octet* end, dword* err) {
            // Zeroed first, so a decoder that only returns the value and never writes out fails
            // the second comparison.
            double out = 0;
            double d = dDOUBLE(np, end, &out, err);
            // Both results must match v bit for bit, which keeps -2.5 and any signed zero exact.
            return memcmp(&d, &v, sizeof d) == 0 && memcmp(&out, &v, sizeof d) == 0;
          }};
}

// The name gives the text length and charset number, not the text, since some texts run to 65536
// octets.
inline Vector charVector(const std::string& text, byte charset, word codepage, Octets wire) {
  return {"Character String of " + std::to_string(text.size()) + " in set " + std::to_string(charset),
          wire,
          [=](octet* p) {
            // The block is built inside the closure on each call, so the encoder reads a fresh
            // frString every time.
            StringBlock b = StringBlock::of(text, charset, codepage);
            return eCHARSTRING(p, b.s());
          },
          [=](octet** np, const octet* end, dword* err) {
            // Only the cursor's value is passed, so this reads the length without moving the
            // caller's cursor.
            dword n = dCHARSTRINGLEN(*np, end, err);
            // If the length cannot be read, nothing is allocated and the error is left for the
            // caller to check.
            if (*err) return false;
            // The block has exactly the capacity the decoder reported, and that capacity is passed
            // as the limit below.
            StringBlock b(n);
            dCHARSTRING(np, end, b.s(), n, err);
            // Charset, codepage and text must all match; a text length that differs fails through
            // the std::string comparison.
            return b.s()->charset == charset && b.s()->codepage == codepage && b.text() == text;
          }};
}

// eOCTETSTRING takes the length as a word; the largest vector here has 65535 octets, which still
// fits.
inline Vector octetVector(Octets data, Octets wire) {
  return {"Octet String of " + std::to_string(data.size()), wire,
          [=](octet* p) { return eOCTETSTRING(p, data.data(), (word)data.size()); },
          [=](octet** np, const octet* end, dword* err) {
            // One octet more than expected, so a decoder that returns more octets than the wire
            // holds shows up as a length mismatch, not as an overflow.
            Octets out(data.size() + 1);
            dword n = dOCTETSTRING(np, end, out.data(), (dword)out.size(), err);
            return n == data.size() && std::equal(data.begin(), data.end(), out.begin());
          }};
}

// The tag argument is the tag octet without its length bits. {0x82, 0x03, 0xA8} is 0x80 | 2
// octets, then 3 unused bits (8 - 5), then the bits. With tag 0x08 the octet becomes 0x0A, context
// tag 0.
inline Vector bitVector(Octets bits, word nb, octet tag, Octets wire) {
  return {"Bit String of " + std::to_string(nb) + " bits", wire,
          [=](octet* p) { return eBITSTRING(p, bits.data(), tag, nb); },
          [=](octet** np, const octet* end, dword* err) {
            // One spare octet, as in octetVector, and dBITSTRING's return is checked as a count of
            // bits, not octets.
            Octets out(bits.size() + 1);
            dword n = dBITSTRING(np, end, out.data(), (dword)out.size(), err);
            return n == nb && std::equal(bits.begin(), bits.end(), out.begin());
          }};
}

// The encoding examples of ASHRAE 135, clause 20.2, then the shortest-form
// and length boundaries.
inline std::vector<Vector> all() {
  // 24 characters plus the charset octet make a length of 25 (0x19), which is past 4, so the tag
  // octet 0x75 carries the extended-length marker 5.
  const std::string bacnetString = "This is a BACnet string!";
  // Lengths up to 253 go in one octet after the marker 5. For 254 to 65535 the length octet is 254
  // followed by two octets, so 254 bytes give 0xFE 0x00 0xFE. Larger lengths use 255 followed by
  // four octets: 65536 characters plus the charset octet give 0xFF 0x00 0x01 0x00 0x01. Unsigned
  // 128 needs one octet, while signed 128 needs two (0x00 0x80), because 0x80 alone reads as -128.
  std::vector<Vector> v = {
      {"Null", {0x00}, [](octet* p) { return eNULL(p); },
       [](octet** np, const octet* end, dword* err) { dNULL(np, end, err); return true; }},
      {"Boolean false", {0x10}, [](octet* p) { return eBOOL(p, false); },
       [](octet** np, const octet* end, dword* err) { return !dBOOL(np, end, err); }},
      {"Boolean true", {0x11}, [](octet* p) { return eBOOL(p, true); },
       [](octet** np, const octet* end, dword* err) { return dBOOL(np, end, err); }},
      {"Context Boolean true", {0x29, 0x01}, [](octet* p) { return eDWORDcontext(p, 1, 2, false); },
       [](octet** np, const octet* end, dword* err) { return dBOOL(np, end, err); }},
      {"Context Boolean false", {0x29, 0x00}, [](octet* p) { return eDWORDcontext(p, 0, 2, false); },
       [](octet** np, const octet* end, dword* err) { return !dBOOL(np, end, err); }},
      uintVector(72, {0x21, 0x48}),
      intVector(72, {0x31, 0x48}),
      realVector(72.0f, {0x44, 0x42, 0x90, 0x00, 0x00}),
      doubleVector(72.0, {0x55, 0x08, 0x40, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
      octetVector({0x12, 0x34, 0xFF}, {0x63, 0x12, 0x34, 0xFF}),
      charVector(bacnetString, chrsUTF8, 0,
                 cat({{0x75, 0x19, 0x00}, Octets(bacnetString.begin(), bacnetString.end())})),
      bitVector({0xA8}, 5, 0x80, {0x82, 0x03, 0xA8}),
      enumVector(0, {0x91, 0x00}),
      {"Date 1991-01-24 Thursday", {0xA4, 0x5B, 0x01, 0x18, 0x04},
       [](octet* p) { return eDATESTRING(p, 1991, 1, 24, 4); },
       [](octet** np, const octet* end, dword* err) {
         // Zeroed so that a decoder leaving any field unwritten fails the comparison below.
         word y = 0;
         octet m = 0, d = 0, w = 0;
         // The wire year octet 0x5B is 91, the year counted from 1900, and the decoder hands back
         // 1991.
         dDATESTRING(np, end, &y, &m, &d, &w, err);
         return y == 1991 && m == 1 && d == 24 && w == 4;
       }},
      {"Time 17:35:45.17", {0xB4, 0x11, 0x23, 0x2D, 0x11},
       [](octet* p) { return eTIMESTRING(p, 17, 35, 45, 17); },
       [](octet** np, const octet* end, dword* err) {
         // Zeroed for the same reason as the date fields.
         octet h = 0, m = 0, s = 0, c = 0;
         dTIMESTRING(np, end, &h, &m, &s, &c, err);
         // The last field is hundredths, 17 = 0x11 on the wire.
         return h == 17 && m == 35 && s == 45 && c == 17;
       }},
      {"Object Identifier binary-input 15", {0xC4, 0x00, 0xC0, 0x00, 0x0F},
       [](octet* p) { return eOBJECTID(p, 3, 15); },
       [](octet** np, const octet* end, dword* err) {
         // The object identifier packs the type into the top 10 bits, so type 3 with instance 15
         // gives 0x00C0000F.
         word type = 0;
         // The instance is the return value and the type comes back through the pointer; both are
         // checked.
         return dOBJECTID(np, end, &type, err) == 15 && type == 3;
       }},
      // Shortest forms at every octet boundary.
      uintVector(0, {0x21, 0x00}),
      uintVector(255, {0x21, 0xFF}),
      uintVector(256, {0x22, 0x01, 0x00}),
      uintVector(65535, {0x22, 0xFF, 0xFF}),
      uintVector(65536, {0x23, 0x01, 0x00, 0x00}),
      uintVector(0xFFFFFF, {0x23, 0xFF, 0xFF, 0xFF}),
      uintVector(0x1000000, {0x24, 0x01, 0x00, 0x00, 0x00}),
      uintVector(0xFFFFFFFF, {0x24, 0xFF, 0xFF, 0xFF, 0xFF}),
      uintVector(128, {0x21, 0x80}),
      intVector(0, {0x31, 0x00}),
      intVector(-1, {0x31, 0xFF}),
      intVector(127, {0x31, 0x7F}),
      intVector(128, {0x32, 0x00, 0x80}),
      intVector(-128, {0x31, 0x80}),
      intVector(-129, {0x32, 0xFF, 0x7F}),
      intVector(32767, {0x32, 0x7F, 0xFF}),
      intVector(32768, {0x33, 0x00, 0x80, 0x00}),
      intVector(-32768, {0x32, 0x80, 0x00}),
      intVector(-32769, {0x33, 0xFF, 0x7F, 0xFF}),
      intVector(8388608, {0x34, 0x00, 0x80, 0x00, 0x00}),
      intVector(-8388609, {0x34, 0xFF, 0x7F, 0xFF, 0xFF}),
      intVector(INT32_MAX, {0x34, 0x7F, 0xFF, 0xFF, 0xFF}),
      intVector(INT32_MIN, {0x34, 0x80, 0x00, 0x00, 0x00}),
      enumVector(0xFFFF, {0x92, 0xFF, 0xFF}),
      contextVector(5, 3, false, {0x39, 0x05}),
      contextVector(5, 20, false, {0xF9, 0x14, 0x05}),
      contextVector(256, 0, false, {0x0A, 0x01, 0x00}),
      contextVector(0xFFFFFFFF, 14, true, {0xE9, 0xFF}),
      contextVector(0, 254, false, {0xF9, 0xFE, 0x00}),
      {"Context Object Identifier", {0x0C, 0x02, 0x00, 0x00, 0x05},
       [](octet* p) { return etagOBJECTID(p, 0x08, 0x02000005); },
       [](octet** np, const octet* end, dword* err) {
         // etagOBJECTID takes the packed value directly: 0x02000005 is type 8 shifted left by 22,
         // plus instance 5. The tag octet 0x08 makes it context tag 0.
         word type = 0;
         return dOBJECTID(np, end, &type, err) == 5 && type == 8;
       }},
      realVector(-0.0f, {0x44, 0x80, 0x00, 0x00, 0x00}),
      realVector(INFINITY, {0x44, 0x7F, 0x80, 0x00, 0x00}),
      doubleVector(-2.5, {0x55, 0x08, 0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
      // Lengths at 4/5, 253/254, 65535/65536.
      octetVector({}, {0x60}),
      octetVector(repeat(0xAB, 4), cat({{0x64}, repeat(0xAB, 4)})),
      octetVector(repeat(0xAB, 5), cat({{0x65, 0x05}, repeat(0xAB, 5)})),
      octetVector(repeat(0xAB, 253), cat({{0x65, 0xFD}, repeat(0xAB, 253)})),
      octetVector(repeat(0xAB, 254), cat({{0x65, 0xFE, 0x00, 0xFE}, repeat(0xAB, 254)})),
      octetVector(repeat(0xAB, 65535), cat({{0x65, 0xFE, 0xFF, 0xFF}, repeat(0xAB, 65535)})),
      charVector("abc", chrsUTF8, 0, {0x74, 0x00, 'a', 'b', 'c'}),
      charVector("abcd", chrsUTF8, 0, {0x75, 0x05, 0x00, 'a', 'b', 'c', 'd'}),
      charVector("", chrsUTF8, 0, {0x71, 0x00}),
      charVector("", chrsDBCS, 0x0352, {0x73, 0x01, 0x03, 0x52}),
      charVector("ab", chrsDBCS, 0x0352, {0x75, 0x05, 0x01, 0x03, 0x52, 'a', 'b'}),
      charVector(std::string(300, 'x'), chrsUTF8, 0, cat({{0x75, 0xFE, 0x01, 0x2D, 0x00}, repeat('x', 300)})),
      charVector(std::string(65536, 'y'), chrs8859, 0,
                 cat({{0x75, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x05}, repeat('y', 65536)})),
      bitVector({}, 0, 0x80, {0x81, 0x00}),
      bitVector({0xFF, 0xFF, 0xFF}, 24, 0x80, {0x84, 0x00, 0xFF, 0xFF, 0xFF}),
      bitVector({0xFF, 0xFF, 0xFF, 0x80}, 25, 0x80, {0x85, 0x05, 0x07, 0xFF, 0xFF, 0xFF, 0x80}),
      bitVector({0x80}, 1, 0x08, {0x0A, 0x07, 0x80}),
      bitVector(repeat(0x55, 252), 2016, 0x80, cat({{0x85, 0xFD, 0x00}, repeat(0x55, 252)})),
      bitVector(repeat(0x55, 253), 2017, 0x80, cat({{0x85, 0xFE, 0x00, 0xFE, 0x07}, repeat(0x55, 253)})),
  };
  // A fresh vector on each call, so callers can move or change their copy freely.
  return v;
}

}  // namespace codec_vectors
