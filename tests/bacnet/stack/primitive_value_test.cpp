// One primitive into a container: the datatype is the tag's, the exact tag
// octets of the fixed-size datatypes, blocks for strings, and nothing read or
// allocated for what does not arrive whole.

#include <gtest/gtest.h>
#include <math.h>

#include <functional>

#include "support/stack_allocations.h"
#include "value_fixtures.h"

namespace {

using namespace value_fixtures;

// One decoder case: the wire octets, the expected result (0 for success), the datatype to expect
// and a check on the decoded value; failing cases carry no datatype and no check.
struct PrimitiveCase {
  const char* name;
  Octets wire;
  dword result;
  byte pdtype;
  std::function<bool(const frPVbag&)> check;
};

// A zero freeit means the value lives inline in the bag with no block to release.
bool noBlock(const frPVbag& v) { return v.freeit == 0; }

std::vector<PrimitiveCase> primitiveCases() {
  // The payload the Double case compares with M_PI.
  const Octets eightOctets = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
  // The high nibble of a tag octet is the tag number and the low three bits the length, so 0x22 is
  // an Unsigned of two octets, 0x01 0x00 giving 256, and 0x29, context tag 2, still reads as
  // Unsigned. A length of 5 means the length follows in the next octet, as in 0x55 0x08. In a Bit
  // String the first content octet counts unused bits: 8 data octets with 1 unused give 63 bits,
  // which no longer fit inline and go into a block.
  return {
      {"Null", {0x00}, 0, adtNull, noBlock},
      {"Boolean true", {0x11}, 0, adtBoolean, [](auto& v) { return v.pd.uval == 1; }},
      {"Unsigned", {0x22, 0x01, 0x00}, 0, adtUnsigned, [](auto& v) { return v.pd.uval == 256; }},
      {"context 2 read as Unsigned", {0x29, 0x05}, 0, adtUnsigned, [](auto& v) { return v.pd.uval == 5; }},
      {"Signed", {0x31, 0xFF}, 0, adtInteger, [](auto& v) { return v.pd.sval == -1; }},
      {"Real", {0x44, 0x42, 0x90, 0x00, 0x00}, 0, adtReal, [](auto& v) { return v.pd.fval == 72.0f; }},
      {"Double", cat({{0x55, 0x08}, eightOctets}), 0, adtDouble,
       [](auto& v) { return fabs(v.pd.dval - M_PI) < 1e-15; }},
      {"Octet String", {0x63, 1, 2, 3}, 0, adtOctetString,
       [](auto& v) { return v.len == 3 && v.freeit && v.pd.bp[2] == 3; }},
      {"empty Octet String", {0x60}, 0, adtOctetString,
       [](auto& v) { return v.len == 0 && !v.freeit && !v.pd.bp; }},
      {"Character String", text("Supply air"), 0, adtCharString,
       [](auto& v) { return v.freeit && textOf(v.pd.sp) == "Supply air"; }},
      {"Character String in DBCS", {0x75, 0x05, 0x01, 0x03, 0x52, 'a', 'b'}, 0, adtCharString,
       [](auto& v) { return v.pd.sp->codepage == 0x0352 && textOf(v.pd.sp) == "ab"; }},
      {"Bit String inline", {0x82, 0x04, 0x50}, 0, adtBitString,
       [](auto& v) { return v.len == 4 && !v.freeit && v.pd.bval[0] == 0x50; }},
      {"Bit String of 7 octets inline", {0x85, 0x08, 0, 1, 2, 3, 4, 5, 6, 7}, 0, adtBitString,
       [](auto& v) { return v.len == 56 && !v.freeit && v.pd.bval[6] == 7; }},
      {"Bit String of 8 octets in a block", {0x85, 0x09, 1, 1, 2, 3, 4, 5, 6, 7, 8}, 0, adtBitString,
       [](auto& v) { return v.len == 63 && v.freeit && v.pd.bp[7] == 8; }},
      {"Enumerated", {0x91, 0x03}, 0, adtEnumerated, [](auto& v) { return v.pd.uval == 3; }},
      {"Date", {0xA4, 0x7C, 0x0C, 0x18, 0x04}, 0, adtDate,
       [](auto& v) { return v.pd.dtval.year == 124 && v.pd.dtval.day == 24; }},
      {"Time", {0xB4, 0x11, 0x23, 0x2D, 0x11}, 0, adtTime,
       [](auto& v) { return v.pd.tval.hour == 17 && v.pd.tval.hundredths == 17; }},
      {"Object Identifier", {0xC4, 0x02, 0x00, 0x00, 0x05}, 0, adtObjectID,
       [](auto& v) { return v.pd.uval == 0x02000005u; }},
      {"Double of 4 octets", {0x55, 0x04, 0, 0, 0, 0}, frErrInvalidTag, 0, nullptr},
      {"Boolean with a length", {0x12}, frErrInvalidTag, 0, nullptr},
      {"context Boolean", {0x19, 0x01}, frErrInvalidTag, 0, nullptr},
      {"Null with a length", {0x01, 0x00}, frErrInvalidTag, 0, nullptr},
      {"Real of 3 octets", {0x43, 0, 0, 0}, frErrInvalidTag, 0, nullptr},
      {"Date of 5 octets", {0xA5, 0x05, 1, 2, 3, 4, 5}, frErrInvalidTag, 0, nullptr},
      {"opening tag", {0x3E}, frErrInvalidTag, 0, nullptr},
      {"closing tag", {0x0F}, frErrInvalidTag, 0, nullptr},
      {"tag number 13", {0xD1, 0x00}, frErrInvalidDataType, 0, nullptr},
      {"extended tag number", {0xF9, 0x02, 0x05}, frErrInvalidDataType, 0, nullptr},
      {"Unsigned wider than 32 bits", {0x25, 0x05, 1, 0, 0, 0, 0}, frErrInvalidTag, 0, nullptr},
      {"nothing", {}, frErrInvalidTag, 0, nullptr},
  };
}

// Status and priority are preset to see that decoding leaves them alone; a failure must leave the
// cursor where it was and nothing allocated, and a success must consume the whole input and hold
// one live block exactly when freeit is set.
TEST(DPrimitive, DecodesByTheTagAndChecksTheExactTagOctets) {
  for (const PrimitiveCase& c : primitiveCases()) {
    SCOPED_TRACE(c.name);
    StackAllocations memory;
    Input in(c.wire);
    octet* cursor = in.begin();
    frPVbag v{};
    v.status = 7;
    v.priority = 9;
    ASSERT_EQ(dPRIMITIVE(&cursor, in.end(), &v), c.result);
    if (c.result) {
      EXPECT_EQ(cursor, in.begin());
      EXPECT_EQ(memory.live(), 0);
      continue;
    }
    EXPECT_EQ(cursor, in.end());
    EXPECT_EQ(v.pdtype, c.pdtype);
    EXPECT_EQ(v.narray, 0);
    EXPECT_TRUE(c.check(v));
    EXPECT_EQ(v.status, 7) << "the request state is not the coder's";
    EXPECT_EQ(v.priority, 9);
    EXPECT_EQ(memory.live(), v.freeit ? 1 : 0);
    // Releasing the block brings the live count back to zero before the next case.
    frReleasePrimitive(&v);
  }
}

// A string block is sized from the octets that arrived: a length field that
// claims more than the input holds is refused before anything is allocated.
TEST(DPrimitive, AStringLongerThanWhatArrivedIsRefusedWithoutAllocating) {
  // The last two claim 64 octets of Octet String and 32 of Bit String where only 3 and 2 follow.
  const Octets cases[] = {
      {0x75, 0xFE, 0xFF, 0xF0, 0x00, 'a', 'b'},  // 65520 octets claimed
      {0x75, 0x10, 0x00, 'a'},                   // 16 claimed, 2 present
      {0x65, 0x40, 1, 2, 3},
      {0x85, 0x20, 0x00, 0xFF},
  };
  for (const Octets& wire : cases) {
    StackAllocations memory;
    Input in(wire);
    octet* cursor = in.begin();
    frPVbag v{};
    EXPECT_EQ(dPRIMITIVE(&cursor, in.end(), &v), frErrInvalidTag);
    // Checking allocations() rather than live() requires that no block was taken at all, not just
    // that none remains.
    EXPECT_EQ(memory.allocations(), 0u);
    EXPECT_EQ(cursor, in.begin());
  }
}

// Every valid case is cut to each shorter length, from the empty input up to one octet short, and
// each cut must be refused with the cursor unmoved and nothing left allocated.
TEST(DPrimitive, EveryStrictPrefixIsRefusedWithoutMovingTheCursor) {
  for (const PrimitiveCase& c : primitiveCases()) {
    if (c.result) continue;
    for (size_t n = 0; n < c.wire.size(); ++n) {
      StackAllocations memory;
      Input in(Octets(c.wire.begin(), c.wire.begin() + n));
      octet* cursor = in.begin();
      frPVbag v{};
      ASSERT_NE(dPRIMITIVE(&cursor, in.end(), &v), 0u) << c.name << ", " << n << " octets";
      ASSERT_EQ(cursor, in.begin());
      ASSERT_EQ(memory.live(), 0);
    }
  }
}

TEST(DPrimitive, AFailedBlockLeavesNoPointerAndTheCursorInPlace) {
  // Each input needs a block: a 3-octet Octet String, a Character String and a 63-bit Bit String;
  // with memory(1) the decoder must report frErrNoMemory and leave no half-built value.
  for (Octets wire : {Octets{0x63, 1, 2, 3}, text("abc"), Octets{0x85, 0x09, 0, 1, 2, 3, 4, 5, 6, 7, 8}}) {
    StackAllocations memory(1);
    Input in(wire);
    octet* cursor = in.begin();
    frPVbag v{};
    // A nonzero preset makes the null check below show that the pointer was cleared on failure
    // rather than left over from initialisation.
    v.pd.uval = 0x12345678;
    EXPECT_EQ(dPRIMITIVE(&cursor, in.end(), &v), frErrNoMemory);
    EXPECT_EQ(v.pd.vp, nullptr);
    EXPECT_EQ(v.freeit, 0);
    EXPECT_EQ(cursor, in.begin());
  }
}

TEST(DtagBitString, TakesAnyTagNumber) {
  // 0x0B is context tag 0 with 3 octets: no unused bits and 0x80 0xC0, 16 bits. 0x2D 0x05 is
  // context tag 2 with an extended length of 5: 1 unused bit and four octets, 31 bits.
  Input in({0x0B, 0x00, 0x80, 0xC0, 0x2D, 0x05, 1, 0xFF, 0xFF, 0xFF, 0xFE});
  octet* cursor = in.begin();
  frPVbag v{};
  ASSERT_EQ(dtagBITSTRING(&cursor, in.end(), &v), 0u);
  EXPECT_EQ(v.pdtype, adtBitString);
  EXPECT_EQ(v.len, 16);
  EXPECT_EQ(v.pd.bval[1], 0xC0);
  // The second call starts where the first stopped and ends exactly at the input's end.
  ASSERT_EQ(dtagBITSTRING(&cursor, in.end(), &v), 0u);
  EXPECT_EQ(v.len, 31);
  EXPECT_EQ(cursor, in.end());
  Input opening({0x2E});
  octet* again = opening.begin();
  // An opening tag is refused even though the tag number does not matter.
  EXPECT_EQ(dtagBITSTRING(&again, opening.end(), &v), frErrInvalidTag);
}

}  // namespace
