// Decoding beyond the vectors: long integers, the 32-bit length form,
// truncated storage, malformed encodings, and the encoders' clamps.

#include <gtest/gtest.h>

#include <memory>

#include "bacnet/stack/byte_order.h"
#include "codec_vectors.h"

namespace {

using codec_vectors::Input;
using codec_vectors::StringBlock;

// One decoding case: the encoded octets, whether dDWORD reads them as signed, whether the value
// fits 32 bits, and the value expected when it does; value is not checked when fits is false.
struct IntegerCase {
  Octets wire;
  bool sgnd;
  bool fits;
  dword value;
};

// Integers longer than four octets are read whole and kept only when the
// value fits 32 bits.
TEST(CodecIntegers, LongFormsAreReadWholeOrRejected) {
  // Unsigned five-octet forms fit when the extra leading octet is zero, so 00 00 00 01 02 gives
  // 0x0102 = 258, while 01 00 00 00 00 overflows. Signed forms fit only when every dropped leading
  // octet repeats the sign of what remains: FF FF FF FF FE is -2, but 00 80 00 00 00 is +2^31 and
  // FF 7F FF FF FF is below INT32_MIN, so both are rejected. The last four rows cover a zero
  // length, one-octet values and an extended tag number on the same path.
  const IntegerCase cases[] = {
      {{0x25, 0x05, 0x00, 0x00, 0x00, 0x01, 0x02}, false, true, 258},
      {{0x25, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, false, true, 0x80000000u},
      {{0x25, 0x08, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false, true, 0xFFFFFFFFu},
      {{0x25, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, false, false, 0},
      {{0x25, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, false, true, 0},
      {{0x35, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, true, true, (dword)-2},
      {{0x35, 0x05, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}, true, true, 0x7FFFFFFFu},
      {{0x35, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, true, false, 0},
      {{0x35, 0x05, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, true, false, 0},
      {{0x35, 0x06, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00}, true, false, 0},
      {{0x35, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}, true, true, 0x80000000u},
      {{0x20}, false, true, 0},
      {{0x31, 0x80}, true, true, (dword)-128},
      {{0x21, 0x80}, false, true, 128},
      {{0xF9, 0x14, 0x05}, false, true, 5},
  };
  // A fitting value must consume the whole encoding, so the cursor ends at in.end(). A rejected
  // one sets frErrInvalidTag and leaves the cursor on the tag's first octet.
  for (const IntegerCase& c : cases) {
    Input in(c.wire);
    octet* cursor = in.begin();
    dword err = 0;
    dword v = dDWORD(&cursor, in.end(), c.sgnd, &err);
    SCOPED_TRACE(::testing::PrintToString(c.wire));
    if (c.fits) {
      EXPECT_EQ(err, 0u);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(cursor, in.end());
    } else {
      EXPECT_EQ(err, frErrInvalidTag);
      EXPECT_EQ(cursor, in.begin());
    }
  }
}

// A length octet of 255 introduces the four-octet length form, not the
// two-octet one.
TEST(CodecLengths, LengthOctet255TakesFourOctets) {
  // 0x75 is a character string with an extended length. The following 0xFF selects the four-octet
  // form, so 00 00 01 2D gives 301: one character-set octet plus 300 characters.
  Octets wire = cat({{0x75, 0xFF, 0x00, 0x00, 0x01, 0x2D, 0x00}, Octets(300, 'x')});
  Input in(wire);
  dword err = 0;
  // Both look-aheads work from a pointer rather than a cursor. The string length leaves out the
  // character-set octet, so it is 300 where dLength gives 301.
  EXPECT_EQ(dLength(in.begin(), in.end(), &err), 301u);
  EXPECT_EQ(dCHARSTRINGLEN(in.begin(), in.end(), &err), 300u);
  EXPECT_EQ(err, 0u);

  // Here the four octets after 0xFF are 01 2D 00 78, a length far past the 305 octets present, so
  // the look-ahead returns 0 and sets the error.
  Octets asIfTwoOctets = cat({{0x75, 0xFF, 0x01, 0x2D, 0x00}, Octets(300, 'x')});
  Input bad(asIfTwoOctets);
  EXPECT_EQ(dLength(bad.begin(), bad.end(), &err), 0u);
  EXPECT_EQ(err, frErrInvalidTag);
}

// Length 0x0B covers the charset octet and ten digits. dCHARSTRING is given a maximum of 4: it
// stores "0123", records the full length 10 in len, and still moves the cursor past all of the
// text.
TEST(CodecStrings, StoredTextStopsAtMaxButTheCursorPassesAll) {
  Input in({0x75, 0x0B, 0x00, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  StringBlock b(10);
  // The text area just after the header is filled with '#', so that any octet written past the
  // fourth one shows up in the comparison.
  memset(b.s() + 1, '#', 10);
  octet* cursor = in.begin();
  dword err = 0;
  dCHARSTRING(&cursor, in.end(), b.s(), 4, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(cursor, in.end());
  EXPECT_EQ(b.s()->len, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.s() + 1), 10), "0123######");

  // The octet string has six octets on the wire and only three fit in out. dOCTETSTRING returns
  // the wire count 6, not the stored count.
  Input octets({0x65, 0x06, 1, 2, 3, 4, 5, 6});
  octet out[3] = {};
  cursor = octets.begin();
  EXPECT_EQ(dOCTETSTRING(&cursor, octets.end(), out, sizeof out, &err), 6u);
  EXPECT_EQ(cursor, octets.end());
  EXPECT_EQ(out[2], 3);

  // With no unused bits, four data octets give 32 bits. Only the first two octets are stored, so
  // bout[1] is 0x0F.
  Input bits({0x85, 0x05, 0x00, 0xF0, 0x0F, 0xAA, 0x55});
  byte bout[2] = {};
  cursor = bits.begin();
  EXPECT_EQ(dBITSTRING(&cursor, bits.end(), bout, sizeof bout, &err), 32u);
  EXPECT_EQ(cursor, bits.end());
  EXPECT_EQ(bout[1], 0x0F);
  EXPECT_EQ(err, 0u);
}

// A named malformed input with its decoder, wrapped in a callback so that decoders with different
// out-parameters can share one loop.
struct Malformed {
  const char* what;
  Octets wire;
  std::function<void(octet**, const octet*, dword*)> decode;
};

// Each input is complete as far as its octets go, but malformed: rejected,
// with the cursor where it was.
TEST(CodecMalformed, IsRejectedWithoutMovingTheCursor) {
  // Each adapter discards the decoded result, because only the error word and the cursor are
  // checked.
  auto uint = [](octet** np, const octet* end, dword* err) { dUINT(np, end, err); };
  auto real = [](octet** np, const octet* end, dword* err) { dREAL(np, end, err); };
  auto chars = [](octet** np, const octet* end, dword* err) {
    StringBlock b(16);
    dCHARSTRING(np, end, b.s(), 16, err);
  };
  auto bits = [](octet** np, const octet* end, dword* err) {
    byte out[16];
    dBITSTRING(np, end, out, sizeof out, err);
  };
  // Each row breaks one rule. The cases are: a constructed tag where a primitive one is wanted; a
  // length reaching past the end; a fixed-size type with the wrong length; a boolean other than 0
  // or 1; a null with content; a character string too short for its charset octet or code page;
  // and a bit string with 8 unused bits or with no data.
  const Malformed cases[] = {
      {"opening tag as integer", {0x0E, 0x21, 0x01}, uint},
      {"closing tag as integer", {0x0F}, uint},
      {"integer length past the end", {0x24, 0x01, 0x02}, uint},
      {"32-bit length past the end", {0x25, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, uint},
      {"two-octet length missing", {0x65, 0xFE, 0x01}, uint},
      {"real of 3 octets", {0x43, 0x01, 0x02, 0x03}, real},
      {"real under an opening tag", {0x4E, 0x01, 0x02, 0x03, 0x04}, real},
      {"double of 4 octets", {0x55, 0x04, 0x01, 0x02, 0x03, 0x04},
       [](octet** np, const octet* end, dword* err) {
         double d;
         dDOUBLE(np, end, &d, err);
       }},
      {"object identifier of 3 octets", {0xC3, 0x00, 0x00, 0x05},
       [](octet** np, const octet* end, dword* err) {
         word t;
         dOBJECTID(np, end, &t, err);
       }},
      {"date of 5 octets", {0xA5, 0x05, 1, 2, 3, 4, 5},
       [](octet** np, const octet* end, dword* err) {
         word y;
         octet m, d, w;
         dDATESTRING(np, end, &y, &m, &d, &w, err);
       }},
      {"time of 2 octets", {0xB2, 1, 2},
       [](octet** np, const octet* end, dword* err) {
         octet h, m, s, c;
         dTIMESTRING(np, end, &h, &m, &s, &c, err);
       }},
      {"application boolean of value 2", {0x12}, [](octet** np, const octet* end, dword* err) { dBOOL(np, end, err); }},
      {"context boolean of 2 octets", {0x2A, 0x00, 0x01},
       [](octet** np, const octet* end, dword* err) { dBOOL(np, end, err); }},
      {"null with content", {0x21, 0x05}, [](octet** np, const octet* end, dword* err) { dNULL(np, end, err); }},
      {"character string of length 0", {0x70, 0x21, 0x00}, chars},
      {"character set 1 without its code page", {0x72, 0x01, 0x03}, chars},
      {"character string under a closing tag", {0x7F}, chars},
      {"bit string of length 0", {0x80, 0x00}, bits},
      {"bit string with 8 unused bits", {0x82, 0x08, 0xFF}, bits},
      {"unused bits without data", {0x81, 0x03}, bits},
  };
  for (const Malformed& c : cases) {
    Input in(c.wire);
    octet* cursor = in.begin();
    dword err = 0;
    c.decode(&cursor, in.end(), &err);
    EXPECT_EQ(err, frErrInvalidTag) << c.what;
    EXPECT_EQ(cursor, in.begin()) << c.what;
  }
}

// An opening tag is rejected outright. In the short text, a declared length of 9 runs past the two
// octets present. Charset 1 carries a two-octet code page (03 52, which is 850), so the text
// length is 3 while the encoded length is 6.
TEST(CodecLengths, LookAheadRejectsConstructedAndTruncatedTags) {
  dword err = 0;
  Input opening({0x3E});
  EXPECT_EQ(dLength(opening.begin(), opening.end(), &err), 0u);
  EXPECT_EQ(err, frErrInvalidTag);
  err = 0;
  Input shortText({0x75, 0x09, 0x00, 'a'});
  EXPECT_EQ(dCHARSTRINGLEN(shortText.begin(), shortText.end(), &err), 0u);
  EXPECT_EQ(err, frErrInvalidTag);
  err = 0;
  Input dbcs({0x75, 0x06, 0x01, 0x03, 0x52, 'a', 'b', 'c'});
  EXPECT_EQ(dCHARSTRINGLEN(dbcs.begin(), dbcs.end(), &err), 3u);
  EXPECT_EQ(dLength(dbcs.begin(), dbcs.end(), &err), 6u);
  EXPECT_EQ(err, 0u);
}

// Once set, the error word stays set across later successful decodes.
TEST(CodecErrors, ErrorWordIsSticky) {
  // dREAL rejects the unsigned tag 0x21 and leaves the cursor on it, so dUINT then reads the same
  // octets as 7. The error word stays set, so one check after a run of decodes still sees the
  // earlier failure.
  Input in({0x21, 0x07});
  dword err = 0;
  octet* cursor = in.begin();
  dREAL(&cursor, in.end(), &err);
  EXPECT_EQ(err, frErrInvalidTag);
  EXPECT_EQ(dUINT(&cursor, in.end(), &err), 7u);
  EXPECT_EQ(err, frErrInvalidTag);
}

// The year is written as year minus 1900, so 2024 becomes 0x7C. A small year such as 121 is
// written unchanged, and a year past 2154 becomes 0xFF. Months 13 and 14, days up to 34 and
// weekdays 1 to 7 pass through. Month 15, day 0 or 35, and weekday 0 or 8 become 0xFF. In times,
// hour 24, minute 60, second 60 and hundredths 100 become 0xFF.
TEST(CodecDates, EncoderClampsOutOfRangeFields) {
  struct DateCase {
    word year;
    octet month, day, dow;
    Octets wire;
  };
  const DateCase cases[] = {
      {2024, 13, 0, 8, {0xA4, 0x7C, 0x0D, 0xFF, 0xFF}},
      {121, 1, 1, 1, {0xA4, 121, 1, 1, 1}},
      {2155, 14, 34, 7, {0xA4, 0xFF, 0x0E, 0x22, 0x07}},
      {3000, 15, 35, 0, {0xA4, 0xFF, 0xFF, 0xFF, 0xFF}},
      {255, 255, 255, 255, {0xA4, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1900, 12, 31, 7, {0xA4, 0x00, 0x0C, 0x1F, 0x07}},
  };
  for (const DateCase& c : cases) {
    octet out[5];
    EXPECT_EQ(eDATESTRING(out, c.year, c.month, c.day, c.dow), out + 5);
    EXPECT_EQ(Octets(out, out + 5), c.wire) << c.year;
  }
  octet out[5];
  eTIMESTRING(out, 24, 0, 60, 99);
  EXPECT_EQ(Octets(out, out + 5), (Octets{0xB4, 0xFF, 0x00, 0xFF, 0x63}));
  eTIMESTRING(out, 23, 60, 59, 100);
  EXPECT_EQ(Octets(out, out + 5), (Octets{0xB4, 0x17, 0xFF, 0x3B, 0xFF}));
}

// An unspecified year octet 0xFF decodes as 1900 + 255 = 2155. The encoder maps 2155 back to 0xFF,
// so an all-unspecified date survives the round trip.
TEST(CodecDates, UnspecifiedYearDecodesAs2155AndEncodesBack) {
  Input in({0xA4, 0xFF, 0xFF, 0xFF, 0xFF});
  octet* cursor = in.begin();
  dword err = 0;
  word year = 0;
  octet m, d, w;
  dDATESTRING(&cursor, in.end(), &year, &m, &d, &w, &err);
  EXPECT_EQ(year, 2155);
  octet out[5];
  eDATESTRING(out, year, m, d, w);
  EXPECT_EQ(Octets(out, out + 5), (Octets{0xA4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The identifier keeps 10 type bits and 22 instance bits. Instance 0x400005 loses bit 22 and
// becomes 5 under type 8, which is 8 << 22 = 0x02000000. Type 1023 with instance 4194303 fills all
// 32 bits. dOBJECTID returns the instance and writes the type through its pointer.
TEST(CodecObjectIdentifiers, InstanceAndTypeAreMasked) {
  octet out[5];
  eOBJECTID(out, 8, 0x400005);
  EXPECT_EQ(Octets(out, out + 5), (Octets{0xC4, 0x02, 0x00, 0x00, 0x05}));
  eOBJECTID(out, 1023, 4194303);
  EXPECT_EQ(Octets(out, out + 5), (Octets{0xC4, 0xFF, 0xFF, 0xFF, 0xFF}));
  Input in({0xC4, 0x02, 0x00, 0x00, 0x05});
  octet* cursor = in.begin();
  dword err = 0;
  word type = 0;
  EXPECT_EQ(dOBJECTID(&cursor, in.end(), &type, &err), 5u);
  EXPECT_EQ(type, 8);
}

// On a little-endian host the word's bytes are swapped, so 47808 (0xBAC0) lies in memory as BA
// then C0, which is network order.
TEST(CodecByteOrder, NetworkOrderOfAWord) {
  EXPECT_FALSE(isBigEndian());  // x86-64 and ARM Linux are little-endian
  EXPECT_EQ(nativeToBigEndian(0xBAC0), 0xC0BA);
  word n = nativeToBigEndian(47808);
  const octet* o = reinterpret_cast<const octet*>(&n);
  EXPECT_EQ(o[0], 0xBA);
  EXPECT_EQ(o[1], 0xC0);
}

}  // namespace
