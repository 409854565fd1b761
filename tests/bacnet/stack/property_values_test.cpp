// Decoding whole property values with dANY: scalars by their own tag, the
// table's arrays and its overrides, staging batches, strings, date-time
// pairs, values the stack cannot hold, and what is released.

#include <gtest/gtest.h>

#include "support/stack_allocations.h"
#include "value_fixtures.h"

namespace {

using namespace value_fixtures;

// The datatype comes from the application tag as sent, not from the property: the Real gives
// adtReal, and 0x21 (Unsigned, one octet) followed by 5 gives adtUnsigned with the value 5, even
// for Present_Value.
TEST(DAny, AScalarKeepsTheDatatypeOfItsTag) {
  Decoded asSent(kAnalogInput, kPresentValue, real(21.5f));
  ASSERT_EQ(asSent.result, 0u);
  EXPECT_EQ(asSent.value.pdtype, adtReal);
  EXPECT_EQ(asSent.value.pd.fval, 21.5f);
  // After a complete value the cursor must rest on the closing tag, which onEtag reports.
  EXPECT_TRUE(asSent.onEtag);

  Decoded other(kAnalogInput, kPresentValue, {0x21, 0x05});
  ASSERT_EQ(other.result, 0u);
  EXPECT_EQ(other.value.pdtype, adtUnsigned);
  EXPECT_EQ(other.value.pd.uval, 5u);
}

// A Real, an Enumerated and a short Bit String stay inline.
TEST(DAny, AScalarAllocatesNothing) {
  // StackAllocations counts the blocks taken while it lives, so zero below means every value here
  // stayed inside the bag.
  StackAllocations memory;
  Decoded pv(kAnalogInput, kPresentValue, real(1.0f));
  // Bit String tag with two content octets: the first, 4, is the count of unused bits, so the
  // single data octet 0x50 holds 8 - 4 = 4 bits, which is the len checked below.
  Decoded flags(kAnalogInput, kStatusFlags, {0x82, 0x04, 0x50});
  Decoded reliability(kAnalogInput, 103, enumerated(7));
  // The OR of the three results is zero only when each one is zero.
  EXPECT_EQ(pv.result | flags.result | reliability.result, 0u);
  EXPECT_EQ(flags.value.len, 4);
  EXPECT_EQ(memory.allocations(), 0u);
}

TEST(DAny, PriorityArrayWholeKeepsNullsAsAllOnes) {
  // Fifteen Nulls then a Real, so 16 elements. A Null has no float, so its slot holds the all-ones
  // word that dwordAt reads. freeit 1 marks the array block as owned by the value.
  Decoded pa(kAnalogOutput, kPriorityArray, cat({times(null(), 15), real(21.5f)}));
  ASSERT_EQ(pa.result, 0u);
  EXPECT_EQ(pa.value.pdtype, adtReal);
  ASSERT_EQ(pa.value.narray, 16);
  EXPECT_EQ(pa.value.freeit, 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(pa.dwordAt(i), 0xFFFFFFFFu) << i;
  EXPECT_EQ(pa.value.pd.fp[15], 21.5f);
}

TEST(DAny, AnArrayReadByIndex) {
  // Index 0 of an array reads its element count, which is a plain Unsigned scalar, so narray stays
  // 0.
  Decoded count(kAnalogOutput, kPriorityArray, unsignedValue(16), 0);
  ASSERT_EQ(count.result, 0u);
  EXPECT_EQ(count.value.pdtype, adtUnsigned);
  EXPECT_EQ(count.value.narray, 0);
  EXPECT_EQ(count.value.pd.uval, 16u);

  // Any other index yields one element, still reached through the array pointer fp, so narray is
  // 1.
  Decoded third(kAnalogOutput, kPriorityArray, real(3.0f), 3);
  ASSERT_EQ(third.result, 0u);
  EXPECT_EQ(third.value.pdtype, adtReal);
  EXPECT_EQ(third.value.narray, 1) << "an element read by index is an array of one";
  EXPECT_EQ(third.value.pd.fp[0], 3.0f);

  // No octets before the closing tag means an empty list: no elements, so no block is allocated
  // and vp stays null.
  Decoded empty(kDevice, kObjectList, {});
  ASSERT_EQ(empty.result, 0u);
  EXPECT_EQ(empty.value.pdtype, adtObjectList);
  EXPECT_EQ(empty.value.narray, 0);
  EXPECT_EQ(empty.value.pd.vp, nullptr);
}

TEST(DAny, PriorityArrayOfOtherObjectsHoldsAnyPrimitives) {
  // Outside the analog output the priority array holds any primitive, so each element is its own
  // frPVbag carrying its own pdtype. The Null at index 0 keeps adtNull instead of the all-ones
  // word used for Reals.
  Decoded pa(kPositiveIntegerValue, kPriorityArray, cat({null(), unsignedValue(5), times(null(), 14)}));
  ASSERT_EQ(pa.result, 0u);
  EXPECT_EQ(pa.value.pdtype, adtAnyPrimitive);
  ASSERT_EQ(pa.value.narray, 16);
  EXPECT_EQ(pa.element(0).pdtype, adtNull);
  EXPECT_EQ(pa.element(1).pdtype, adtUnsigned);
  EXPECT_EQ(pa.element(1).pd.uval, 5u);

  // String elements of an any-primitive array are reached through sp in their element bag.
  Decoded alarms(kCharStringValue, kAlarmValues, cat({text("high"), text("low")}));
  ASSERT_EQ(alarms.result, 0u);
  EXPECT_EQ(alarms.value.pdtype, adtAnyPrimitive);
  EXPECT_EQ(textOf(alarms.element(1).pd.sp), "low");
}

// A Date followed at once by a Time is one date-time element; in the
// priority array of the date-time value objects the pair is wrapped in tag 1.
TEST(DAny, DateAndTimePairIntoOneElement) {
  // The year is kept as years since 1900: 2024 is stored as 124, as checked below.
  Octets d = dateValue(2024, 3, 1, 5), t = timeValue(12, 30, 0, 0);
  // Six primitives give five elements. d+t pair into one date-time; Null; d alone, because a Null
  // follows it; Null; t alone.
  Decoded pa(kDateValue, kPriorityArray, cat({d, t, null(), d, null(), t}));
  ASSERT_EQ(pa.result, 0u);
  ASSERT_EQ(pa.value.narray, 5);
  EXPECT_EQ(pa.element(0).pdtype, adtDateTime);
  EXPECT_EQ(pa.element(0).pd.dttval.date.year, 124);
  EXPECT_EQ(pa.element(0).pd.dttval.time.minute, 30);
  EXPECT_EQ(pa.element(2).pdtype, adtDate) << "a Date alone stays a Date";
  EXPECT_EQ(pa.element(4).pdtype, adtTime);

  // 0x1E and 0x1F open and close context tag 1 around the pair. Index 0 is a Null, the wrapped
  // pair is index 1, and 14 Nulls follow, for 16 in all.
  Decoded wrapped(kDateTimeValue, kPriorityArray, cat({null(), {0x1E}, d, t, {0x1F}, times(null(), 14)}));
  ASSERT_EQ(wrapped.result, 0u);
  ASSERT_EQ(wrapped.value.narray, 16);
  EXPECT_EQ(wrapped.element(1).pdtype, adtDateTime);
  EXPECT_EQ(wrapped.element(1).pd.dttval.date.month, 3);
}

// Elements are staged and moved to the value's block in batches; each count
// around a batch boundary must come out whole and in order.
TEST(DAny, ArraysAcrossStagingBatches) {
  // boundary is the element count the case puts at a staging batch's edge, element builds the
  // encoding of element i, and holds checks decoded element i against it.
  struct BatchCase {
    word objtype;
    dword pid;
    size_t boundary;
    std::function<Octets(size_t)> element;
    std::function<bool(const Decoded&, size_t)> holds;
  };
  const BatchCase cases[] = {
      {kDevice, kAutoSlaveDiscovery, 512, [](size_t i) { return Octets{(octet)(0x10 | (i & 1))}; },
       [](const Decoded& d, size_t i) { return static_cast<const octet*>(d.value.pd.vp)[i] == (i & 1); }},
      {kDevice, kLinkSpeeds, 128, [](size_t i) { return unsignedValue((dword)i * 1000); },
       [](const Decoded& d, size_t i) { return d.dwordAt(i) == i * 1000; }},
      {kPositiveIntegerValue, kPriorityArray, 32,
       [](size_t i) { return i % 3 ? unsignedValue((dword)i) : text("s" + std::to_string(i)); },
       [](const Decoded& d, size_t i) {
         const frPVbag& e = d.element(i);
         return i % 3 ? e.pd.uval == i : textOf(e.pd.sp) == "s" + std::to_string(i);
       }},
  };
  for (const BatchCase& c : cases) {
    // One below, exactly at and one past the boundary cover a partial batch, a batch that is
    // exactly full, and a batch followed by a spill of one.
    for (size_t n : {c.boundary - 1, c.boundary, c.boundary + 1}) {
      Octets value;
      // The encoding is rebuilt by concatenation, so element i sits in order i.
      for (size_t i = 0; i < n; ++i) value = cat({value, c.element(i)});
      StackAllocations memory;
      {
        // The Decoded lives only inside this block, so its destruction releases the value before
        // live() is read below.
        Decoded d(c.objtype, c.pid, value);
        ASSERT_EQ(d.result, 0u) << c.pid << " with " << n;
        ASSERT_EQ(d.value.narray, n);
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(c.holds(d, i)) << c.pid << " element " << i;
      }
      // Zero live blocks after destruction shows that the array block, and in the last case each
      // string's own block, were all released.
      EXPECT_EQ(memory.live(), 0) << "released whole";
    }
  }
}

// Two hundred Unsigned values must all land in one array block, with the last one readable at
// index 199.
TEST(DAny, TwoHundredUnsignedInOneBlock) {
  Octets value;
  for (dword i = 0; i < 200; ++i) value = cat({value, unsignedValue(i)});
  Decoded d(kDevice, kLinkSpeeds, value);
  ASSERT_EQ(d.result, 0u);
  ASSERT_EQ(d.value.narray, 200);
  EXPECT_EQ(d.dwordAt(199), 199u);
}

// Strings are packed one after the other; a string that does not fit the
// staging area goes straight into the value's block.
TEST(DAny, StringArraysOfAnyLength) {
  // The sets mix several short strings, single long ones, several mid-length ones and a long
  // string between short ones, so that strings that fit the staging area and strings that do not
  // are both exercised, alone and in mixed order.
  const std::vector<std::vector<size_t>> lengths = {
      {1, 2, 3},
      {760},
      {761},
      {300, 300, 300, 5},
      {10, 2000, 10},
      {5000},
  };
  for (const std::vector<size_t>& set : lengths) {
    Octets value;
    std::vector<std::string> texts;
    for (size_t i = 0; i < set.size(); ++i) {
      // Each string repeats its own letter ('a' + i), so a string that is swapped, cut or
      // misplaced no longer compares equal.
      texts.push_back(std::string(set[i], (char)('a' + i)));
      value = cat({value, text(texts.back())});
    }
    Decoded d(kMultiStateValue, kStateText, value);
    ASSERT_EQ(d.result, 0u);
    ASSERT_EQ(d.value.narray, texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(d.stringAt(i), texts[i]) << set[i];
  }
  // 0x70 is a Character String of length 0, which has no character-set octet, so decoding fails
  // with frErrInvalidTag. narray 2 gives the 1-based number of the element at fault.
  Decoded empty(kMultiStateValue, kStateText, cat({text("on"), {0x70}}));
  EXPECT_EQ(empty.result, frErrInvalidTag) << "an element without its character set";
  EXPECT_EQ(empty.value.narray, 2);
}

// A property the table does not know: one primitive is delivered as it came,
// anything else is skipped whole as that property's error; the cursor then
// rests on the closing tag so that the values after it can be read.
TEST(DAny, ValuesTheStackCannotHoldAreSkippedAsAPropertyError) {
  // failedElement is the 1-based number of the element that could not be held, or 0 when the whole
  // property is refused.
  struct SkipCase {
    const char* name;
    word objtype;
    dword pid;
    Octets value;
    word failedElement;
  };
  const Octets constructed = {0x0E, 0x09, 0x01, 0x1E, 0x21, 0x02, 0x1F, 0x0F};
  const SkipCase cases[] = {
      {"unknown property, constructed", kDevice, 400, constructed, 0},
      {"unknown property, two primitives", kDevice, 62, cat({unsignedValue(1), unsignedValue(2)}), 0},
      {"proprietary object's present value", 130, kPresentValue, constructed, 0},
      {"constructed element of a choice the stack does not hold", 6, 23,
       cat({{0x2B, 0x0D, 0x05, 0x07}, {0x39, 0x01}}), 2},
      {"Unsigned array holding a Real", kDevice, kLinkSpeeds, cat({unsignedValue(1), real(2.0f)}), 2},
      {"tag number 13", kAnalogInput, kPresentValue, {0xD1, 0x00}, 0},
      {"any-primitive element constructed", kPositiveIntegerValue, kPriorityArray,
       cat({null(), {0x2E, 0x21, 0x01, 0x2F}}), 2},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackAllocations memory;
    // Skipping is not a failure: result stays 0, and the value is marked adtError with
    // frErrInvalidDataType, owning no block.
    Decoded d(c.objtype, c.pid, c.value);
    EXPECT_EQ(d.result, 0u);
    EXPECT_EQ(d.value.pdtype, adtError);
    EXPECT_EQ(d.value.pd.errval, frErrInvalidDataType);
    EXPECT_EQ(d.value.narray, c.failedElement);
    EXPECT_EQ(d.value.freeit, 0);
    // consumed equal to the whole input shows the skip ran up to the closing tag and left the
    // cursor on it.
    EXPECT_EQ(d.consumed, c.value.size());
    EXPECT_TRUE(d.onEtag);
    EXPECT_EQ(memory.live(), 0);
  }
  // For a property the table does not know, a single primitive comes through as sent, here an
  // Unsigned 7.
  for (dword pid : {62u, 400u, 600u}) {
    Decoded single(kDevice, pid, {0x21, 0x07});
    ASSERT_EQ(single.result, 0u);
    EXPECT_EQ(single.value.pdtype, adtUnsigned) << pid;
    EXPECT_EQ(single.value.pd.uval, 7u);
  }
}

// A list of values as a ReadPropertyMultiple answer carries them: the one in
// the middle cannot be held, the ones around it are kept.
TEST(DAny, TheValuesAroundASkippedOneAreKept) {
  // 0x4F closes context tag 4. Each value is passed this octet as the closing tag it must stop at.
  const octet close = 0x4F;
  Octets answer = cat({real(1.5f), {close}, {0x0E, 0x21, 0x01, 0x0F}, {close}, enumerated(3), {close}});
  Input in(answer);
  octet* cursor = in.begin();
  frVbag values[3] = {};
  dword pids[] = {kPresentValue, 400, 103};
  // Each dANY call must leave the cursor on the closing octet, and the loop steps past it, so the
  // next value starts right after. values[1] is the unknown property 400 holding a constructed
  // value.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dANY(&cursor, in.end(), frObjectId(kAnalogInput, 1), pids[i], &values[i], close, frNoArrayIndex), 0u);
    ASSERT_EQ(*cursor++, close);
  }
  EXPECT_EQ(values[0].pd.fval, 1.5f);
  EXPECT_EQ(values[1].pdtype, adtError);
  EXPECT_EQ(values[2].pd.uval, 3u);
}

// result is the error word expected both as the return and in errval. failedElement is the 1-based
// element at fault, or 0.
struct FailureCase {
  const char* name;
  word objtype;
  dword pid;
  Octets input;  // closing tag included where there is one
  dword result;
  word failedElement;
};

TEST(DAny, MalformedValuesFailWithoutMovingTheCursor) {
  const FailureCase cases[] = {
      {"no closing tag", kAnalogInput, kPresentValue, real(1.0f), frErrInvalidTag, 0},
      {"two values for a scalar", kAnalogInput, kPresentValue, cat({real(1.0f), real(2.0f), {kEtag}}),
       frErrInvalidTag, 0},
      {"another closing tag", kAnalogInput, kPresentValue, cat({real(1.0f), {0x4F}}), frErrInvalidTag, 0},
      {"opening tag for a scalar", kAnalogInput, kPresentValue, {0x0E, 0x0F, kEtag}, frErrInvalidTag, 0},
      {"array without its closing tag", kDevice, kLinkSpeeds, cat({unsignedValue(1), unsignedValue(2)}),
       frErrInvalidTag, 0},
      {"truncated element", kDevice, kLinkSpeeds, {0x21, 0x01, 0x22, 0x01}, frErrInvalidTag, 2},
      {"skipped value never closed", kDevice, 400, {0x0E, 0x21, 0x01, kEtag}, frErrInvalidTag, 0},
      {"constructed value of no record", kAnalogInput, 19, {kEtag}, frErrInvalidTag, 0},
      {"string of length 0 in state text", kMultiStateValue, kStateText, cat({text("a"), {0x70, kEtag}}),
       frErrInvalidTag, 2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackAllocations memory;
    // A failure must leave consumed at 0, the value marked adtError with the same word as result,
    // and no block live, even where earlier elements had already been decoded, as in the truncated
    // element case.
    Decoded d(c.objtype, c.pid, c.input, frNoArrayIndex, true);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.consumed, 0u);
    EXPECT_EQ(d.value.pdtype, adtError);
    EXPECT_EQ(d.value.pd.errval, c.result);
    EXPECT_EQ(d.value.narray, c.failedElement);
    EXPECT_EQ(memory.live(), 0);
  }
}

// Every strict prefix of a well-formed value with its closing tag is refused
// as malformed, reading nothing beyond it and leaving nothing behind.
TEST(DAny, EveryStrictPrefixIsRefused) {
  struct PrefixCase {
    word objtype;
    dword pid;
    Octets value;
  };
  const PrefixCase cases[] = {
      {kAnalogOutput, kPriorityArray, cat({null(), real(2.0f), null()})},
      {kMultiStateValue, kStateText, cat({text("one"), text(std::string(800, 'x'))})},
      {kPositiveIntegerValue, kPriorityArray, cat({text("x"), dateValue(2020, 1, 1, 3), timeValue(1, 2, 3, 4)})},
      {kDateTimeValue, kPriorityArray, cat({{0x1E}, dateValue(2020, 1, 1, 3), timeValue(1, 2, 3, 4), {0x1F}})},
      {kDevice, 400, {0x0E, 0x21, 0x01, 0x0F}},
      {kAnalogInput, 77, text("name")},
  };
  // The cases list bare values, so the closing tag is appended here. Each shorter prefix then
  // lacks it or cuts an element.
  for (const PrefixCase& c : cases) expectEveryPrefixRefused(c.objtype, c.pid, cat({c.value, {kEtag}}));
}

// Whichever allocation fails, the value fails with the resources error word
// and nothing is left allocated.
TEST(DAny, EveryFailedAllocationEndsCleanly) {
  struct SweepCase {
    word objtype;
    dword pid;
    Octets value;
  };
  Octets manyStrings, mixed, longArray;
  // Forty strings of 30 to 69 octets, then one of 1000, so that packed strings and a string placed
  // straight into the block both allocate.
  for (int i = 0; i < 40; ++i) manyStrings = cat({manyStrings, text(std::string(30 + i, 'q'))});
  manyStrings = cat({manyStrings, text(std::string(1000, 'L'))});
  // Seventy elements alternating Unsigned and string, so the any-primitive array and the strings'
  // own blocks both allocate.
  for (int i = 0; i < 70; ++i) mixed = cat({mixed, i % 2 ? text("e" + std::to_string(i)) : unsignedValue(i)});
  for (int i = 0; i < 300; ++i) longArray = cat({longArray, unsignedValue(i)});
  const SweepCase cases[] = {
      {kMultiStateValue, kStateText, manyStrings},
      {kPositiveIntegerValue, kPriorityArray, mixed},
      {kDevice, kLinkSpeeds, longArray},
      {kAnalogInput, 77, text("a name")},
      {kBitStringValue, kPresentValue, {0x85, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const SweepCase& c : cases) {
    // With failAt 0 no allocation is made to fail and the decode must succeed. Any other failAt
    // must end in frErrNoMemory without moving the cursor.
    unsigned count = sweepAllocationFailures([&](unsigned failAt) {
      Decoded d(c.objtype, c.pid, c.value);
      if (failAt == 0) {
        EXPECT_EQ(d.result, 0u);
      } else {
        EXPECT_EQ(d.result, frErrNoMemory) << "allocation " << failAt;
        EXPECT_EQ(d.consumed, 0u);
      }
    });
    // A count above 0 shows the sweep ran at least once for this value.
    EXPECT_GT(count, 0u) << c.pid;
  }
}

TEST(DFreeAny, ReleasesNestedBlocksThenTheBlockOnce) {
  StackAllocations memory;
  // Two string elements each own a block, plus the array block itself: three live blocks.
  frVbag v = anyPrimitiveArray({stringElement("first"), primitive(adtUnsigned, 3), stringElement("second")});
  EXPECT_EQ(memory.live(), 3);
  // dFreeANY releases the elements' blocks and then the array block, then clears vp and freeit.
  // That is why the second call below finds nothing, and why a null pointer is accepted.
  dFreeANY(&v);
  EXPECT_EQ(memory.live(), 0);
  EXPECT_EQ(v.pd.vp, nullptr);
  EXPECT_EQ(v.freeit, 0);
  dFreeANY(&v);  // a second release finds nothing to do
  dFreeANY(nullptr);
  frVbag inline_{};
  inline_.pdtype = adtUnsigned;
  inline_.pd.uval = 42;
  dFreeANY(&inline_);
  EXPECT_EQ(inline_.pd.uval, 42u) << "a value that owns nothing is left alone";
}

TEST(NewMalloc, KeepsTheOldBlockWhenMemoryIsShort) {
  // The argument 2 makes the second allocation fail, as the message at the next newmalloc call
  // states.
  StackAllocations memory(2);
  octet first[] = {1, 2, 3};
  // newmalloc takes the old block, a source, the old length and the added length. With no old
  // block it copies the 3 source octets into a new 3-octet block.
  octet* a = static_cast<octet*>(newmalloc(nullptr, first, 0, 3));
  ASSERT_NE(a, nullptr);
  // Growing by 3 needs a new block. When that allocation fails, nullptr comes back and a stays
  // valid and unchanged.
  EXPECT_EQ(newmalloc(a, first, 3, 3), nullptr) << "the second allocation fails";
  EXPECT_EQ(a[2], 3) << "the old block is still the caller's";
  // With no source, the 2 added octets are zeroed, giving a 5-octet block holding 1, 2, 3, 0, 0.
  octet* b = static_cast<octet*>(newmalloc(a, nullptr, 3, 2));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[4], 0) << "no source: zeros";
  // Freeing only b leaves nothing live, so the successful grow released the old block a itself.
  fruFree(b);
  EXPECT_EQ(memory.live(), 0);
}

}  // namespace
