// The property datatype table: look-ups by property and by object type, the
// BACnetLIST properties, and the comparison of list elements.

#include <gtest/gtest.h>

#include <memory>

#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/record_types.h"

namespace {

// One expected row: what AnyDatatype returns for a pair and the array flag it writes.
struct Lookup {
  word objtype;
  dword propid;
  octet type;
  bool array;
};

TEST(AnyDatatype, LooksUpByPropertyAndObjectType) {
  // The same property maps to different datatypes by object type (85 across types 0, 17, 9, 11 and
  // 53). Unknown object types (300, 0xFFFF) and unknown or out-of-range properties (600,
  // 0xFFFFFFFF) must give adtNoValue.
  const Lookup cases[] = {
      {8, 76, adtObjectList, true},
      {8, 75, adtObjectID, false},
      {0, 85, adtReal, false},
      {17, 85, adtAnyPrimitive, false},
      {9, 85, adtNoValue, false},
      {11, 85, adtReadAccessResult, true},
      {53, 85, adtChannelValue, false},
      {0, 87, adtNoValue, true},
      {45, 87, adtAnyPrimitive, true},
      {1, 87, adtReal, true},
      {20, 131, adtLogRecord, true},
      {25, 131, adtEventLogRecord, true},
      {8, 131, adtNoValue, true},
      {8, 62, adtNoValue, false},
      {8, 480, adtUnsigned, false},
      {300, 22, adtReal, false},
      {46, 22, adtDouble, false},
      {300, 87, adtNoValue, true},
      {300, 85, adtNoValue, false},
      {15, 86, adtUnsigned, true},
      {16, 86, adtUnsigned, false},
      {7, 2, adtAction, true},
      {12, 2, adtEnumerated, false},
      {39, 7, adtBitString, true},
      {36, 176, adtInteger, false},
      {37, 189, adtTimeStamp, false},
      {0, 189, adtDateTime, false},
      {27, 78, adtDeviceObjectPropertyReference, true},
      {8, 78, adtDeviceObjectPropertyReference, false},
      {8, 0, adtBitString, false},
      {8, 3, adtCharString, true},
      {8, 386, adtBoolean, false},
      {8, 380, adtLightingCommand, false},
      {8, 387, adtNoValue, false},
      {8, 479, adtNoValue, false},
      {8, 481, adtNoValue, false},
      {8, 600, adtNoValue, false},
      {8, 0xFFFFFFFF, adtNoValue, false},
      {0xFFFF, 85, adtNoValue, false},
  };
  for (const Lookup& c : cases) {
    // The flag starts as the opposite of the expected value, so a pass proves AnyDatatype wrote
    // it, including on the adtNoValue rows.
    bool isarray = !c.array;
    EXPECT_EQ(AnyDatatype(c.objtype, c.propid, &isarray), c.type) << c.objtype << "/" << c.propid;
    EXPECT_EQ(isarray, c.array) << c.objtype << "/" << c.propid;
  }
}

// 354 property identifiers are known for some object type; nothing above 386
// but 480.
TEST(AnyDatatype, Knows354Properties) {
  // Counts the property ids from 0 to 999 that at least one of object types 0 to 64 knows; types
  // above 64 are not probed.
  int known = 0;
  for (dword p = 0; p < 1000; ++p) {
    bool any = false;
    // Stops at the first object type that knows the property.
    for (word o = 0; o <= 64 && !any; ++o) {
      bool isarray;
      any = AnyDatatype(o, p, &isarray) != adtNoValue;
    }
    if (any) ++known;
    // Besides the count, every id above 386 other than 480 must be unknown for every probed type.
    if (p > 386 && p != 480) {
      EXPECT_FALSE(any) << p;
    }
  }
  EXPECT_EQ(known, 354);
}

TEST(IsBACnetList, AnswersForListPropertiesOnly) {
  // 77 is only a sentinel. The first true answer overwrites it with adtNoValue, so a list property
  // may report that element type.
  byte dt = 77;
  EXPECT_TRUE(IsBACnetList(14, 7, &dt));
  EXPECT_EQ(dt, adtNoValue);
  EXPECT_TRUE(IsBACnetList(8, 152, &dt));
  EXPECT_EQ(dt, adtCOVSubscription);
  EXPECT_TRUE(IsBACnetList(22, 165, &dt));
  EXPECT_EQ(dt, adtDeviceObjectReference);
  EXPECT_TRUE(IsBACnetList(52, 364, &dt));
  EXPECT_EQ(dt, adtEnumerated);
  // The sentinel is set again so the check after the false answers shows that none of them wrote
  // dt.
  dt = 77;
  EXPECT_FALSE(IsBACnetList(21, 165, &dt));
  EXPECT_FALSE(IsBACnetList(8, 76, &dt));
  EXPECT_FALSE(IsBACnetList(300, 7, &dt));
  EXPECT_EQ(dt, 77);
}

// Octets past noctets stay zero from value-initialization. The MAC must fit in a.address, because
// std::copy does not check.
frAddress address(word network, std::initializer_list<octet> mac) {
  frAddress a{};
  a.network = network;
  a.noctets = (word)mac.size();
  std::copy(mac.begin(), mac.end(), a.address);
  return a;
}

TEST(CompareListElements, SessionKeysCompareKeyAndPeer) {
  frSessionKey a{{1, 2, 3, 4, 5, 6, 7, 8}, address(5, {192, 168, 1, 2, 0xBA, 0xC0})};
  frSessionKey b = a;
  word size = 0;
  EXPECT_TRUE(CompareListElements(&a, &b, adtSessionKey, &size));
  // A session-key element is reported as 20 octets.
  EXPECT_EQ(size, 20);
  b.key[7] = 9;
  EXPECT_FALSE(CompareListElements(&a, &b, adtSessionKey, &size));
  b = a;
  b.peeraddr.address[5] = 0xC1;
  EXPECT_FALSE(CompareListElements(&a, &b, adtSessionKey, &size));
  b = a;
  b.peeraddr.address[7] = 0xEE;  // past noctets: not part of the address
  EXPECT_TRUE(CompareListElements(&a, &b, adtSessionKey, &size));
}

// An octet count above 8 is compared over the 8 octets held, never beyond:
// the records sit in exactly sized heap blocks for the sanitizer to check.
TEST(CompareListElements, LongMacIsComparedOverEightOctetsOnly) {
  auto a = std::make_unique<frAddressBinding>();
  auto b = std::make_unique<frAddressBinding>();
  a->deviceobjid = b->deviceobjid = 0x02000005;
  a->addr = b->addr = address(1, {1, 2, 3, 4, 5, 6, 7, 8});
  // noctets claims 200 octets while only 8 are held; the comparison must stop at the 8.
  a->addr.noctets = b->addr.noctets = 200;
  word size = 0;
  EXPECT_TRUE(CompareListElements(a.get(), b.get(), adtAddressBinding, &size));
  EXPECT_EQ(size, 16);
  // Changing the last held octet makes the two differ, so octet index 7 is still compared.
  b->addr.address[7] = 0;
  EXPECT_FALSE(CompareListElements(a.get(), b.get(), adtAddressBinding, &size));
}

TEST(CompareListElements, RecipientsByKind) {
  // Value-initialized, so type is 0; for type 0 only recipient.device is compared.
  frRecipientAddr dev{}, dev2{};
  dev.recipient.device = dev2.recipient.device = 0x02000001;
  word size = 0;
  EXPECT_TRUE(CompareListElements(&dev, &dev2, adtRecipientAddr, &size));
  frRecipientAddr addr1{}, addr2{};
  // With type 1 the address is compared, and a type-0 recipient never equals a type-1 one here.
  addr1.type = addr2.type = 1;
  addr1.recipient.addr = addr2.recipient.addr = address(0, {10, 0, 0, 1, 0xBA, 0xC0});
  EXPECT_TRUE(CompareListElements(&addr1, &addr2, adtRecipientAddr, &size));
  EXPECT_FALSE(CompareListElements(&dev, &addr1, adtRecipientAddr, &size));
  frRecipientAddr odd = dev;
  odd.type = 2;
  frRecipientAddr odd2 = odd;
  // A recipient with type 2 is unequal even to an exact copy of itself.
  EXPECT_FALSE(CompareListElements(&odd, &odd2, adtRecipientAddr, &size));

  frDestination d1{};
  d1.validdays = 0x7F;
  d1.transitions = 0xE0;
  d1.processID = 7;
  d1.totime = {23, 59, 59, 99};
  d1.recipaddr = addr1;
  frDestination d2 = d1;
  d2.validdays = 0x01;  // valid days are not compared
  EXPECT_TRUE(CompareListElements(&d1, &d2, adtDestination, &size));
  // A destination element is reported as 32 octets; totime is compared down to its hundredths.
  EXPECT_EQ(size, 32);
  d2.totime.hundredths = 98;
  EXPECT_FALSE(CompareListElements(&d1, &d2, adtDestination, &size));

  // Subscriptions are reported as 28 octets, and issueConfirmed takes part in the comparison.
  frEventNotificationSubscription e1{dev, 1, 60, true, {}};
  frEventNotificationSubscription e2 = e1;
  EXPECT_TRUE(CompareListElements(&e1, &e2, adtEventNotificationSubscription, &size));
  EXPECT_EQ(size, 28);
  e2.issueConfirmed = false;
  EXPECT_FALSE(CompareListElements(&e1, &e2, adtEventNotificationSubscription, &size));
}

TEST(CompareListElements, CalendarEntriesByKind) {
  // With type 0 only the first date is compared, so endDate and weekNday may differ; the element
  // size is 12.
  frCalendarEntry a{0, {1, 2, 3}, {124, 12, 25, 255}, {124, 12, 31, 255}};
  frCalendarEntry b = a;
  word size = 0;
  b.endDate.day = 1;  // not part of a single date
  b.weekNday[0] = 9;
  EXPECT_TRUE(CompareListElements(&a, &b, adtCalendarEntry, &size));
  EXPECT_EQ(size, 12);
  a.type = b.type = 1;
  // Type 1 compares the range, and endDate differs, so the entries are unequal.
  EXPECT_FALSE(CompareListElements(&a, &b, adtCalendarEntry, &size));
  a.type = b.type = 2;
  // Type 2 compares weekNday, whose first octet differs until it is set back to 1 below.
  EXPECT_FALSE(CompareListElements(&a, &b, adtCalendarEntry, &size));
  b.weekNday[0] = 1;
  EXPECT_TRUE(CompareListElements(&a, &b, adtCalendarEntry, &size));
  a.type = b.type = 3;
  // Type 3 is unequal here although the date and weekNday now match.
  EXPECT_FALSE(CompareListElements(&a, &b, adtCalendarEntry, &size));
}

TEST(CompareListElements, ReferencesActionsAndReadSpecs) {
  word size = 0;
  dword u1 = 5, u2 = 5;
  EXPECT_TRUE(CompareListElements(&u1, &u2, adtEnumerated, &size));
  // A plain enumerated element is 4 octets.
  EXPECT_EQ(size, 4);
  frDeviceObjPropRef r1{1, 85, frNoArrayIndex, 0x02000001}, r2 = r1;
  EXPECT_TRUE(CompareListElements(&r1, &r2, adtDeviceObjectPropertyReference, &size));
  r2.arrayindex = 1;
  EXPECT_FALSE(CompareListElements(&r1, &r2, adtDeviceObjectPropertyReference, &size));
  frDeviceObjRef o1{0x02000001, 5}, o2{0x02000001, 6};
  EXPECT_FALSE(CompareListElements(&o1, &o2, adtDeviceObjectReference, &size));
  EXPECT_EQ(size, 8);

  frPropRef p1[2] = {{85, frNoArrayIndex}, {77, frNoArrayIndex}};
  frPropRef p2[2] = {{85, frNoArrayIndex}, {77, frNoArrayIndex}};
  // The second fields differ (0 and 1) and the property arrays are distinct, yet the specs compare
  // equal. The arrays are compared by content, and that field is not compared at all.
  frReadAccessSpec s1{5, 0, 2, p1}, s2{5, 1, 2, p2};
  EXPECT_TRUE(CompareListElements(&s1, &s2, adtReadAccessSpec, &size));
  EXPECT_EQ(size, sizeof(frReadAccessSpec));
  p2[1].arrayindex = 3;
  EXPECT_FALSE(CompareListElements(&s1, &s2, adtReadAccessSpec, &size));

  frAction a1[1] = {};
  a1[0].value.pdtype = 4;
  a1[0].value.pd.fval = 21.5f;
  frAction a2[1] = {a1[0]};
  a2[0].value.pd.bval[7] = 9;  // beyond the first 32 bits: not compared
  frActionList l1{1, 0, 0, a1}, l2{1, 0, 0, a2};
  EXPECT_TRUE(CompareListElements(&l1, &l2, adtAction, &size));
  // postdelay is compared, unlike the value's octets past the first 32 bits.
  a2[0].postdelay = 1;
  EXPECT_FALSE(CompareListElements(&l1, &l2, adtAction, &size));

  // adtReal is not a list element type this compares: the answer is false and size is set to 0.
  EXPECT_FALSE(CompareListElements(&u1, &u2, adtReal, &size));
  EXPECT_EQ(size, 0);
}

}  // namespace
