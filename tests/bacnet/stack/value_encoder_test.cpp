// Encoding containers with EncodePropertyValue: what each datatype writes,
// what it refuses, and every primitive or primitive-array property of the
// datatype table encoded and decoded back.

#include <gtest/gtest.h>

#include "support/stack_allocations.h"
#include "value_fixtures.h"

namespace {

using namespace value_fixtures;

// A container that releases what it owns.
struct Owned {
  // The destructor passes this bag to dFreeANY when the Owned goes out of scope, so tests wrap
  // only the bags whose storage that scope should release.
  frVbag v;
  explicit Owned(const frVbag& value) : v(value) {}
  ~Owned() { dFreeANY(&v); }
};

// Turns a primitive container into a bag by copying bytes over a zeroed frVbag; the result is then
// encoded and decoded as a single value, not an array.
frVbag scalar(const frPVbag& p) {
  frVbag v{};
  memcpy(&v, &p, sizeof v);
  return v;
}

TEST(EncodePropertyValue, NullStandsForAllOnesOnlyInThePriorityArray) {
  Owned u(dwordArray(adtUnsigned, {1, 0xFFFFFFFF}));
  // The all-ones element becomes null only in the analog output's priority array; the same array
  // under the device's link speeds writes 0xFFFFFFFF as an ordinary unsigned.
  EXPECT_EQ(encoded(kAnalogOutput, kPriorityArray, &u.v), cat({unsignedValue(1), null()}));
  EXPECT_EQ(encoded(kDevice, kLinkSpeeds, &u.v), cat({unsignedValue(1), unsignedValue(0xFFFFFFFF)}));
  Owned r(dwordArray(adtReal, {0xFFFFFFFF}));
  EXPECT_EQ(encoded(kAnalogOutput, kPriorityArray, &r.v), null());
  // Property 400 of an analog input takes no null either, so the real's all-ones bits are written
  // as they stand.
  EXPECT_EQ(encoded(kAnalogInput, 400, &r.v), (Octets{0x44, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(EncodePropertyValue, ArraysOfEveryPrimitiveElementKind) {
  Owned booleans(booleanArray({1, 0, 1}));
  EXPECT_EQ(encoded(kDevice, kAutoSlaveDiscovery, &booleans.v), (Octets{0x11, 0x10, 0x11}));
  Owned ids(dwordArray(adtObjectList, {frObjectId(kDevice, 5), frObjectId(kAnalogInput, 2)}));
  EXPECT_EQ(encoded(kDevice, kObjectList, &ids.v),
            (Octets{0xC4, 0x02, 0x00, 0x00, 0x05, 0xC4, 0x00, 0x00, 0x00, 0x02}));
  Owned texts(stringArray({"off", "", "on"}));
  EXPECT_EQ(encoded(kMultiStateValue, kStateText, &texts.v), cat({text("off"), text(""), text("on")}));

  frPVbag dt = primitive(adtDateTime);
  // The date holds its year as 124, and the expected octets give 2024 for it: 124 + 1900.
  dt.pd.dttval = {{124, 3, 1, 5}, {12, 30, 0, 0}};
  Octets pair = cat({dateValue(2024, 3, 1, 5), timeValue(12, 30, 0, 0)});
  Owned any(anyPrimitiveArray({primitive(adtNull), dt, stringElement("x")}));
  EXPECT_EQ(encoded(kDateValue, kPriorityArray, &any.v), cat({null(), pair, text("x")}));
  // The same any-primitive array encodes its date-time bare under a date value's priority array,
  // but between the two extra octets shown under a date-time value's.
  EXPECT_EQ(encoded(kDateTimeValue, kPriorityArray, &any.v), cat({null(), {0x1E}, pair, {0x1F}, text("x")}));
}

TEST(EncodePropertyValue, BitStringsInlineOrFromTheirBlock) {
  frPVbag inline4 = primitive(adtBitString);
  inline4.len = 4;
  inline4.pd.bval[0] = 0x50;
  frVbag v = scalar(inline4);
  // Four bits fit in bval, so the string is written from the container itself.
  EXPECT_EQ(encoded(kAnalogInput, kStatusFlags, &v), (Octets{0x82, 0x04, 0x50}));
  Octets long9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Owned fromBlock(owning(adtBitString, block(long9.data(), long9.size()), 0));
  // 72 bits fill nine octets exactly, so the content is ten octets: a leading 0x00, then the nine
  // from the block.
  fromBlock.v.len = 72;
  EXPECT_EQ(encoded(kBitStringValue, kPresentValue, &fromBlock.v), cat({{0x85, 0x0A, 0x00}, long9}));
}

TEST(EncodePropertyValue, WhatHasNoEncodingFailsAndErrorsWriteNothing) {
  // An error or an empty list succeeds with no octets, unlike the datatypes below, which fail with
  // nullopt.
  for (byte pdtype : {(byte)adtError, (byte)adtEmptyList}) {
    frVbag v{};
    v.pdtype = pdtype;
    v.pd.errval = 0x20020;
    EXPECT_EQ(encoded(kDevice, kAddressBinding, &v), Octets{}) << (int)pdtype;
  }
  const byte noEncoding[] = {13, 14, adtAlarmSummary, adtEventSummary, adtWriteAccessSpec, adtAddress};
  for (byte pdtype : noEncoding) {
    frVbag v{};
    v.pdtype = pdtype;
    EXPECT_EQ(encoded(kDevice, 400, &v), std::nullopt) << (int)pdtype;
  }
  // Each of these claims data it does not point to: no string, three octets, 100 bits beyond bval,
  // four elements. Each must fail rather than be encoded.
  frVbag noText{};
  noText.pdtype = adtCharString;
  frVbag noOctets{};
  noOctets.pdtype = adtOctetString;
  noOctets.len = 3;
  frVbag noBits{};
  noBits.pdtype = adtBitString;
  noBits.len = 100;
  frVbag noElements{};
  noElements.pdtype = adtUnsigned;
  noElements.narray = 4;
  for (frVbag* v : {&noText, &noOctets, &noBits, &noElements})
    EXPECT_EQ(encoded(kDevice, kLinkSpeeds, v), std::nullopt) << (int)v->pdtype;
  // One element with no primitive encoding fails the whole array, even after a good first element.
  Owned strange(anyPrimitiveArray({primitive(adtUnsigned, 1), primitive(adtAddressBinding)}));
  EXPECT_EQ(encoded(kPositiveIntegerValue, kPriorityArray, &strange.v), std::nullopt);
}

// Whichever allocation fails, the encoder reports it and the bag is empty.
// The containers borrow memory of the test's, so that only the bag
// allocates.
TEST(EncodePropertyValue, EveryFailedAllocationFailsCleanly) {
  Octets packed;
  // Thirty strings packed as each string's header followed by its 90 characters, so the array's
  // texts live in the test's buffer.
  for (int i = 0; i < 30; ++i) {
    frString h{90, 0, chrsUTF8, 0};
    packed.insert(packed.end(), reinterpret_cast<octet*>(&h), reinterpret_cast<octet*>(&h + 1));
    packed.insert(packed.end(), 90, 't');
  }
  codec_vectors::StringBlock longText = codec_vectors::StringBlock::of(std::string(700, 'a'), chrsUTF8);
  frPVbag elements[] = {primitive(adtCharString), primitive(adtReal)};
  elements[0].pd.sp = longText.s();
  frVbag strings{};
  strings.pdtype = adtCharString;
  strings.narray = 30;
  strings.pd.vp = packed.data();
  frVbag any{};
  any.pdtype = adtAnyPrimitive;
  any.narray = 2;
  any.pd.pv = elements;
  // failAt 0 is expected to be the run in which encoding succeeds; in every other run one
  // allocation fails. The encoder must then report failure and leave bagB null. The || skips the
  // second encoding once the first has failed.
  unsigned count = sweepAllocationFailures([&](unsigned failAt) {
    bag b;
    bagInit(&b);
    bool failed = EncodePropertyValue(&b, kMultiStateValue, kStateText, &strings) ||
                  EncodePropertyValue(&b, kPositiveIntegerValue, kPriorityArray, &any);
    EXPECT_EQ(failed, failAt != 0) << "allocation " << failAt;
    if (failed) {
      EXPECT_EQ(b.bagB, nullptr);
    }
    bagEmpty(&b);
  });
  EXPECT_GE(count, 7u) << "the bag grew block by block";
}

// Samples of each primitive datatype, in the container form.
frPVbag sample(byte pdtype) {
  frPVbag v = primitive(pdtype);
  switch (pdtype) {
    case adtBoolean: v.pd.uval = 1; break;
    case adtUnsigned: v.pd.uval = 1234567; break;
    case adtInteger: v.pd.sval = -40; break;
    case adtReal: v.pd.fval = 21.5f; break;
    case adtDouble: v.pd.dval = -2.5; break;
    case adtOctetString: {
      static const octet o[] = {1, 2, 3};
      // freeit marks the block as the sample's own, so frReleasePrimitive frees it.
      v.freeit = 1;
      v.len = 3;
      v.pd.bp = static_cast<octet*>(block(o, 3));
      break;
    }
    case adtCharString: return stringElement("Zone 4");
    case adtBitString: v.len = 4; v.pd.bval[0] = 0x50; break;
    case adtEnumerated: v.pd.uval = 62; break;
    case adtDate: v.pd.dtval = {124, 3, 1, 5}; break;
    case adtTime: v.pd.tval = {12, 30, 15, 50}; break;
    case adtObjectID: v.pd.uval = frObjectId(kDevice, 1234); break;
    // An any-primitive element is stored as its concrete type, here an unsigned 99.
    case adtAnyPrimitive: v.pdtype = adtUnsigned; v.pd.uval = 99; break;
  }
  return v;
}

// An array of one sample element, in the layout of each array datatype.
frVbag arrayOfOne(byte datatype) {
  // An object list is built from object-id samples.
  frPVbag e = sample(datatype == adtObjectList ? (byte)adtObjectID : datatype);
  switch (datatype) {
    case adtBoolean: return booleanArray({1});
    // stringArray makes its own copy of the text, so the sample string is released at once.
    case adtCharString: frReleasePrimitive(&e); return stringArray({"Zone 4"});
    case adtAnyPrimitive: return anyPrimitiveArray({e});
    // Every other array type keeps its elements as dwords, taken from the sample through uval.
    default: return dwordArray(datatype, {e.pd.uval});
  }
}

// The datatype and length must match first. Each bit-string sample fits in its first octet, and
// the default case compares eight bytes of the value union, enough for a double.
bool samePrimitive(const frPVbag& a, const frPVbag& b) {
  if (a.pdtype != b.pdtype || a.len != b.len) return false;
  switch (a.pdtype) {
    case adtOctetString: return memcmp(a.pd.bp, b.pd.bp, a.len) == 0;
    case adtCharString: return textOf(a.pd.sp) == textOf(b.pd.sp) && a.pd.sp->charset == b.pd.sp->charset;
    case adtBitString: return a.pd.bval[0] == b.pd.bval[0];
    case adtNull: return true;
    default: return memcmp(&a.pd, &b.pd, 8) == 0;
  }
}

// What dANY makes of a property read whole: the table's datatype with its
// overrides.
byte decodedDatatype(word objtype, dword pid, bool* isarray) {
  byte dt = AnyDatatype(objtype, pid, isarray);
  // A priority array keeps its table datatype only for real, enumerated and unsigned. Otherwise it
  // decodes as an array of any primitive, as do alarm values of object types 39 and 40.
  bool keeps = dt == adtReal || dt == adtEnumerated || dt == adtUnsigned;
  if ((pid == kPriorityArray && !keeps) || (pid == kAlarmValues && (objtype == 39 || objtype == 40))) {
    *isarray = true;
    return adtAnyPrimitive;
  }
  return dt;
}

// Array datatypes whose element layout arrayOfOne can build and the checks below can compare.
bool hasArrayCoder(byte dt) {
  const byte coded[] = {adtBoolean,    adtUnsigned, adtReal,         adtCharString,
                         adtEnumerated, adtObjectID, adtAnyPrimitive, adtObjectList};
  for (byte d : coded)
    if (d == dt) return true;
  return false;
}

TEST(EncodePropertyValue, EveryPrimitivePropertyOfTheTableRoundTrips) {
  int scalars = 0, arrays = 0;
  for (word objtype = 0; objtype < 64; ++objtype) {
    for (dword pid = 0; pid <= 480; ++pid) {
      bool isarray;
      byte dt = decodedDatatype(objtype, pid, &isarray);
      // Arrays without a coder are skipped, and so are scalars whose datatype lies past
      // adtAnyPrimitive.
      if (isarray ? !hasArrayCoder(dt) : dt > adtAnyPrimitive) continue;
      SCOPED_TRACE(std::to_string(objtype) + "/" + std::to_string(pid));
      frPVbag one = sample(dt);
      Owned original(isarray ? arrayOfOne(dt) : scalar(one));
      std::optional<Octets> wire = encoded(objtype, pid, &original.v);
      ASSERT_TRUE(wire);
      Decoded back(objtype, pid, *wire);
      ASSERT_EQ(back.result, 0u);
      ASSERT_EQ(back.value.pdtype, original.v.pdtype);
      ASSERT_EQ(back.value.narray, original.v.narray);
      if (!isarray) {
        frPVbag got;
        memcpy(&got, &back.value, sizeof got);
        ASSERT_TRUE(samePrimitive(got, one));
        ++scalars;
      } else if (dt == adtAnyPrimitive) {
        ASSERT_TRUE(samePrimitive(back.element(0), original.v.pd.pv[0]));
        ++arrays;
      } else if (dt == adtCharString) {
        ASSERT_EQ(back.stringAt(0), "Zone 4");
        ++arrays;
      } else {
        // Booleans are compared by one octet; every other dword array by four.
        ASSERT_EQ(memcmp(back.value.pd.vp, original.v.pd.vp, dt == adtBoolean ? 1 : 4), 0);
        ++arrays;
      }
      if (isarray) {
        frReleasePrimitive(&one);
        // Read by index, the same element is an array of one.
        bool tableArray;
        // An index is tried only where the table itself gives this datatype, not one set by the
        // overrides in decodedDatatype.
        if (AnyDatatype(objtype, pid, &tableArray) == dt) {
          Decoded indexed(objtype, pid, *wire, 1);
          ASSERT_EQ(indexed.result, 0u);
          ASSERT_EQ(indexed.value.pdtype, dt);
          ASSERT_EQ(indexed.value.narray, 1);
        }
      }
    }
  }
  // The lower bounds keep a change to the table or the skips from passing by testing almost
  // nothing.
  EXPECT_GT(scalars, 5000);
  EXPECT_GT(arrays, 1000);
}

}  // namespace
