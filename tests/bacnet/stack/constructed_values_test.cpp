// Property values of the constructed datatypes, the event-related ones
// included, through dANY,
// EncodePropertyValue and dFreeANY: one table of values in their BACnet
// productions (decoded into the expected records and encoded back to the
// same octets), the faults and limits, and what is released.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/record_types.h"
#include "event_rows.h"
#include "support/stack_allocations.h"

namespace {

using namespace value_fixtures;
using namespace constructed_rows;

TEST(ConstructedValues, DecodeIntoTheirRecordsAndEncodeBackTheSameOctets) {
  for (const Row& row : allRows()) {
    SCOPED_TRACE(row.name);
    // Decoded takes the object type, the property and the octets.
    Decoded d(row.objtype, row.pid, row.value);
    // A result of 0 is success; every other assertion on the row depends on it.
    ASSERT_EQ(d.result, 0u);
    bool isarray;
    // The value's datatype must be the one AnyDatatype gives the property; whether the property is
    // an array is not checked.
    EXPECT_EQ(d.value.pdtype, AnyDatatype(row.objtype, row.pid, &isarray));
    // narray must equal the number of records the row says its octets hold.
    EXPECT_EQ(d.value.narray, row.records);
    EXPECT_TRUE(d.onEtag);
    EXPECT_TRUE(d.untouched) << "no decoder rewrites its input";
    // Each row checks the fields of its own records.
    row.holds(d.value);
    // Encoding back must give the row's octets exactly, so the decoder loses nothing the encoder
    // needs.
    EXPECT_EQ(encoded(row.objtype, row.pid, &d.value), row.value);
  }
}

// Every datatype that has a coder of its own has rows above.
TEST(ConstructedValues, EveryConstructedDatatypeHasRows) {
  // covered collects every datatype the table reaches through its rows' properties.
  std::set<int> covered;
  for (const Row& row : allRows()) {
    bool isarray;
    covered.insert(AnyDatatype(row.objtype, row.pid, &isarray));
  }
  // Only datatypes above adtAddressBinding, up to adtLast, that frValueCoderOf gives a coder are
  // required. Adding a coder without adding rows for its datatype fails here, naming the number.
  for (int dt = adtAddressBinding + 1; dt <= adtLast; ++dt) {
    if (frValueCoderOf((byte)dt)) {
      EXPECT_TRUE(covered.count(dt)) << "datatype " << dt;
    }
  }
}

// A fault inside a value: a type fault skips the value as that property's
// error (the values around it are kept); a structure fault, a value wider
// than its field and a limit reject the whole value.
TEST(ConstructedValues, FaultsAndLimits) {
  // result is what Decoded returns. A zero result with skippedAs set means the value was skipped,
  // with skippedAs as the property's error.
  struct Fault {
    const char* name;
    word objtype;
    dword pid;
    Octets value;
    dword result;
    dword skippedAs = 0;  // the property error when the value is skipped
  };
  // These reusable pieces are repeated by times() to go past a count. keySet is four context
  // parts, the last an empty wrap, so three of them is a fault.
  Octets stamp = ctxUnsigned(1, 5);
  Octets day = wrapped(0, cat({timeValue(8, 0, 0, 0), enumerated(1)}));
  Octets keySet = cat({ctxUnsigned(0, 1), wrapped(1, dateTime()), wrapped(2, dateTime()), wrapped(3, {})});
  Octets reference = cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, kPresentValue)});
  // Entries whose result is 0 with frErrInvalidDataType as skippedAs are the type faults. Every
  // other entry is rejected whole with its result.
  const Fault faults[] = {
      {"a scalar of two records", 12, 60, cat({reference, reference}), frErrInvalidTag},
      {"a scalar reference followed by another tag", 9, 78, cat({reference, {0x21, 0x01}}), frErrInvalidTag},
      {"a recipient without its closing tag", kDevice, 116, cat({opening(1), unsignedValue(5), octetString({1})}),
       frErrInvalidTag},
      {"a recipient of another choice", kDevice, 116, ctxUnsigned(2, 1), 0, frErrInvalidDataType},
      {"a VT session number wider than its octet", kDevice, 5,
       cat({unsignedValue(256), unsignedValue(2), unsignedValue(5), octetString({1})}), frErrInvalidTag},
      {"valid days of 8 bits", 15, 102,
       cat({{0x82, 0x00, 0xFE}, timeValue(0, 0, 0, 0), timeValue(1, 0, 0, 0), ctxObject(0, kDevice, 5),
            unsignedValue(1), {0x11}, {0x82, 0x05, 0xE0}}),
       0, frErrInvalidDataType},
      {"a session key of 7 octets", kDevice, 55, cat({octetString(Octets(7, 1)), unsignedValue(5), octetString({1})}),
       0, frErrInvalidDataType},
      {"a week-n-day out of range", 6, 23, {0x2B, 0x0F, 0x01, 0x01}, frErrValueOutOfRange},
      {"a calendar entry of another choice", 6, 23, ctxUnsigned(3, 1), 0, frErrInvalidDataType},
      {"six days of a week", 17, 123, times(day, 6), frErrInvalidTag},
      {"eight days of a week", 17, 123, times(day, 8), frErrInvalidTag},
      {"a special event priority wider than its octet", 17, 38,
       cat({ctxObject(1, 6, 1), wrapped(2, {}), {0x3A, 0x01, 0x00}}), frErrInvalidTag},
      {"a special event without its time values", 17, 38, cat({ctxObject(1, 6, 1), ctxUnsigned(3, 1)}),
       frErrInvalidTag},
      {"two event time stamps", kAnalogInput, 130, times(stamp, 2), frErrInvalidTag},
      {"four event time stamps", kAnalogInput, 130, times(stamp, 4), frErrInvalidTag},
      {"a sequence number wider than its word", kAnalogInput, 130, times(ctxUnsigned(1, 65536), 3), frErrInvalidTag},
      {"an action without quit-on-failure", 7, 2,
       wrapped(0, cat({ctxObject(1, 1, 1), ctxUnsigned(2, 85), wrapped(4, real(1.0f)), ctxBoolean(8, true)})),
       frErrInvalidTag},
      {"an action value of two primitives", 7, 2,
       wrapped(0, cat({ctxObject(1, 1, 1), ctxUnsigned(2, 85), wrapped(4, cat({real(1.0f), real(2.0f)})),
                       ctxBoolean(7, true), ctxBoolean(8, true)})),
       frErrInvalidTag},
      {"a COV subscription without its recipient's closing tag", kDevice, 152,
       cat({opening(0), opening(0), ctxObject(0, kDevice, 5), ctxUnsigned(1, 7), closing(0)}), frErrInvalidTag},
      {"a log datum of choice 10", 20, 131, cat({wrapped(0, dateTime()), wrapped(1, wrapped(10, null()))}),
       frErrInvalidTag},
      {"a log-multiple Bit String of 5 octets", 27, 131,
       cat({wrapped(0, dateTime()), wrapped(1, wrapped(1, {0x5D, 0x06, 0x00, 1, 2, 3, 4, 5}))}), frErrNoMemory},
      {"three key sets", kDevice, 330, times(keySet, 3), frErrInvalidTag},
      {"a lighting command without its operation", kDevice, 380, ctxReal(1, 1.0f), frErrInvalidTag},
      {"a channel value's command without its closing tag", 53, kPresentValue,
       cat({opening(0), ctxUnsigned(0, 1)}), frErrInvalidTag},
      {"an authentication factor format without its type", kDevice, 304, ctxUnsigned(1, 7), frErrInvalidTag},
      {"an event parameter of type 7", kEventEnrollment, kEventParameters, wrapped(7, ctxUnsigned(0, 1)),
       frErrInvalidTag},
      {"a time delay wider than 32 bits", kEventEnrollment, kEventParameters,
       wrapped(entypeUR, {0x0D, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x19, 0x01, 0x29, 0x02}), frErrInvalidTag},
      {"a notification threshold wider than its word", kEventEnrollment, kEventParameters,
       wrapped(entypeBR, cat({ctxUnsigned(0, 65536), ctxUnsigned(1, 7)})), frErrInvalidTag},
      {"a property state wider than 24 bits", kEventEnrollment, kEventParameters,
       wrapped(entypeCOS, cat({ctxUnsigned(0, 5), wrapped(1, ctxUnsigned(2, 0x1000000))})), frErrInvalidTag},
      {"a fault type of no rule", kEventEnrollment, kFaultParameters, wrapped(6, ctxUnsigned(0, 1)), 0,
       frErrInvalidDataType},
      {"a time stamp of choice 3", kEventLog, kLogBuffer,
       logged(wrapped(1, cat({ctxUnsigned(0, 1), ctxObject(1, kDevice, 5), ctxObject(2, kAnalogInput, 1),
                              wrapped(3, ctxUnsigned(3, 1))}))),
       frErrInvalidParameterDataType},
      {"a notification of an access event", kEventLog, kLogBuffer,
       logged(wrapped(1, notification(entypeAE, ctxUnsigned(0, 1)))), frErrInvalidParameterDataType},
      {"a proprietary event type, not its low octet", kEventLog, kLogBuffer,
       logged(wrapped(1, notification(258, cat({wrapped(0, ctxReal(1, 1.0f)), statusFlags(0)})))),
       frErrInvalidParameterDataType},
      {"an event type wider than its word", kEventLog, kLogBuffer,
       logged(wrapped(1, notification(65536 + entypeCOV, cat({wrapped(0, ctxReal(1, 1.0f)), statusFlags(0)})))),
       frErrInvalidTag},
      {"event values of another type than the event type", kEventLog, kLogBuffer,
       logged(wrapped(1, cat({notification(entypeCOV, {}), wrapped(12, wrapped(entypeOOR, {}))}))), frErrInvalidTag},
      {"a notify type of no rule", kEventLog, kLogBuffer,
       logged(wrapped(1, cat({ctxUnsigned(0, 1), ctxObject(1, kDevice, 5), ctxObject(2, kAnalogInput, 1),
                              wrapped(3, ctxUnsigned(1, 1)), ctxUnsigned(4, 1), ctxUnsigned(5, 1), ctxUnsigned(6, 2),
                              ctxUnsigned(8, 3), ctxUnsigned(11, 0)}))),
       frErrInvalidTag},
      {"an event-log datum of choice 3", kEventLog, kLogBuffer, logged(ctxUnsigned(3, 1)), frErrInvalidTag},
      {"a log status of 8 bits", kEventLog, kLogBuffer, logged({0x0A, 0x00, 0x80}), frErrInvalidTag},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    // StackAllocations counts the blocks still allocated. The inner block destroys d before the
    // count is checked.
    StackAllocations memory;
    {
      Decoded d(f.objtype, f.pid, f.value);
      EXPECT_EQ(d.result, f.result);
      // Skipped and rejected values alike end as an adtError value.
      EXPECT_EQ(d.value.pdtype, adtError);
      // A rejected value carries its result, and a skipped one its skippedAs. For "a recipient of
      // another choice" the result is 0 and errval is frErrInvalidDataType. For "a scalar of two
      // records" both are frErrInvalidTag.
      EXPECT_EQ(d.value.pd.errval, f.result ? f.result : f.skippedAs);
      // A skipped value moves past all its octets; a rejected one consumes none.
      EXPECT_EQ(d.consumed, f.result ? 0u : f.value.size()) << "skipped whole, or not moved";
    }
    // Neither a rejected nor a skipped value may leave a block behind once it is destroyed.
    EXPECT_EQ(memory.live(), 0);
  }
}

// The limits the records set, at the limit and one past it.
TEST(ConstructedValues, ListsUpToTheirLimits) {
  // value builds the octets with n repeated elements; most is the largest n accepted, and pastIt
  // is the result for most + 1.
  struct Limit {
    const char* name;
    word objtype;
    dword pid;
    std::function<Octets(size_t)> value;
    size_t most;
    dword pastIt;
  };
  // n property references follow one object identifier inside wrap 1.
  auto propertyRefs = [](size_t n) {
    return cat({ctxObject(0, kAnalogInput, 1), wrapped(1, times(ctxUnsigned(0, kPresentValue), n))});
  };
  // Each of the n time values pairs a time with a null.
  auto timeValues = [](size_t n) {
    return cat({ctxObject(1, 6, 1), wrapped(2, times(cat({timeValue(8, 0, 0, 0), null()}), n)), ctxUnsigned(3, 1)});
  };
  // n key identifiers go inside wrap 3 of a single key set.
  auto keyIds = [](size_t n) {
    return cat({ctxUnsigned(0, 1), wrapped(1, dateTime()), wrapped(2, dateTime()),
                wrapped(3, times(cat({ctxUnsigned(0, 1), ctxUnsigned(1, 2)}), n))});
  };
  auto datums = [](size_t n) {
    return cat({wrapped(0, dateTime()), wrapped(1, wrapped(1, times(ctxUnsigned(3, 7), n)))});
  };
  // The extended event parameters are n unsigned values inside wrap 2. The same list inside a
  // logged notification is built next, and its past-limit result differs.
  auto extendedEvent = [](size_t n) {
    return wrapped(entypeEX, cat({ctxUnsigned(0, 9), ctxUnsigned(1, 1), wrapped(2, times(unsignedValue(1), n))}));
  };
  auto extendedNotification = [](size_t n) {
    return logged(wrapped(1, notification(entypeEX, cat({ctxUnsigned(0, 9), ctxUnsigned(1, 1),
                                                          wrapped(2, times(unsignedValue(1), n))}))));
  };
  // Each of the n reliability property values pairs a context unsigned with a wrapped real.
  auto reliabilityValues = [](size_t n) {
    return logged(wrapped(1, notification(entypeCOR, cat({ctxUnsigned(0, 7), statusFlags(0),
                                                          wrapped(2, times(cat({ctxUnsigned(0, 85),
                                                                                wrapped(2, real(1.0f))}), n))}))));
  };
  // The argument counts data octets, and the second octet written is octets + 1: the limit 14
  // writes 15. All data octets are 0xA5.
  auto changedBits = [](size_t octets) {
    Octets bits = cat({{0x0D, (octet)(octets + 1), 0x00}, Octets(octets, 0xA5)});
    return logged(wrapped(1, notification(entypeCOB, cat({bits, statusFlags(0)}))));
  };
  // n one-character strings "f" inside two nested wraps.
  auto faultStrings = [](size_t n) { return wrapped(1, wrapped(0, times(text("f"), n))); };
  // Going past a limit is refused either as frErrNoMemory or as frErrInvalidTag, depending on the
  // row. For example, 32 property references decode, and 33 give frErrNoMemory.
  const Limit limits[] = {
      {"parameters of an extended event", kEventEnrollment, kEventParameters, extendedEvent, 16, frErrNoMemory},
      {"parameters of an extended notification", kEventLog, kLogBuffer, extendedNotification, 16, frErrInvalidTag},
      {"property values of a change of reliability", kEventLog, kLogBuffer, reliabilityValues, 4, frErrInvalidTag},
      {"octets of a referenced bit string", kEventLog, kLogBuffer, changedBits, 14, frErrInvalidTag},
      {"strings of a fault parameter", kEventEnrollment, kFaultParameters, faultStrings, 255, frErrInvalidTag},
      {"property references of a read-access list", 11, 53, propertyRefs, 32, frErrNoMemory},
      {"time values of a special event", 17, 38, timeValues, 1023, frErrNoMemory},
      {"key identifiers of a key set", kDevice, 330, keyIds, 232, frErrNoMemory},
      {"datums of a log-multiple record", 27, 131, datums, 255, frErrInvalidTag},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    Decoded most(l.objtype, l.pid, l.value(l.most));
    EXPECT_EQ(most.result, 0u);
    // At the limit the value must both decode and encode back to the same octets, so the encoder
    // keeps the same limit.
    EXPECT_EQ(encoded(l.objtype, l.pid, &most.value), l.value(l.most));
    Decoded past(l.objtype, l.pid, l.value(l.most + 1));
    // Only the result is checked past the limit.
    EXPECT_EQ(past.result, l.pastIt);
  }
}

// A MAC address keeps 8 octets and the length received; the encoder writes
// only what the record holds.
TEST(ConstructedValues, LongMacAddressesKeepEightOctets) {
  // Ten octets, two more than the record keeps.
  Octets mac = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Decoded d(kDevice, 116, wrapped(1, cat({unsignedValue(5), octetString(mac)})));
  ASSERT_EQ(d.result, 0u);
  const frRecipientAddr& r = record<frRecipientAddr>(d.value);
  // noctets keeps the received 10, while address holds only the first 8; address[7] is the eighth
  // octet, 8.
  EXPECT_EQ(r.recipient.addr.noctets, 10);
  EXPECT_EQ(r.recipient.addr.address[7], 8);
  // The encoder writes only the 8 octets held, so this value does not round-trip to its input.
  EXPECT_EQ(encoded(kDevice, 116, &d.value),
            wrapped(1, cat({unsignedValue(5), octetString(Octets(mac.begin(), mac.begin() + 8))})));
}

// Encoding frees nothing: twice the same octets, and the container still
// owns every block until it is released, once.
TEST(ConstructedValues, EncodingLeavesTheValueWhole) {
  // One counter spans every row, so a block leaked by any row shows in every later check.
  StackAllocations memory;
  for (const Row& row : allRows()) {
    SCOPED_TRACE(row.name);
    // The value is allocated on the heap so it can be destroyed exactly between the checks below.
    auto* d = new Decoded(row.objtype, row.pid, row.value);
    // held is the count with the decoded value alive; encoding must leave it unchanged.
    long held = memory.live();
    auto once = encoded(row.objtype, row.pid, &d->value);
    EXPECT_EQ(memory.live(), held);
    // A second encoding must give the same octets, so the first released nothing the value still
    // needs.
    EXPECT_EQ(encoded(row.objtype, row.pid, &d->value), once);
    delete d;
    // Destroying the value returns the count to 0, so every block it held is released.
    EXPECT_EQ(memory.live(), 0);
  }
}

// Whichever allocation fails, the value is refused with the resources word
// and nothing is left behind; every prefix of a value is refused without a
// read past its end.
TEST(ConstructedValues, FailedAllocationsAndTruncationsLeaveNothing) {
  for (const Row& row : allRows()) {
    SCOPED_TRACE(row.name);
    // The sweep calls the body with failAt. At 0 decoding must succeed; for any other failAt the
    // failed allocation must refuse the value with frErrNoMemory.
    sweepAllocationFailures([&](unsigned failAt) {
      Decoded d(row.objtype, row.pid, row.value);
      EXPECT_EQ(d.result, failAt ? (dword)frErrNoMemory : 0u) << "allocation " << failAt;
    });
    // The row's octets are followed by kEtag, and every prefix of them must be refused.
    expectEveryPrefixRefused(row.objtype, row.pid, cat({row.value, {kEtag}}));
  }
}

// The coders other parts of the stack call by name.
TEST(ConstructedCoders, CalendarEntries) {
  // type is the calendar entry's choice expected after a successful decode; failing cases leave it
  // 0, and it is not checked for them.
  struct Case {
    Octets wire;
    dword result;
    byte type;
  };
  const Case cases[] = {
      {{0x2B, 0x0D, 0x05, 0x07}, 0, 2},  // odd months, fifth week, Sunday
      {{0x2B, 0xFF, 0xFF, 0xFF}, 0, 2},
      {{0x2B, 0x0E, 0x06, 0x01}, 0, 2},
      {{0x2B, 0x0F, 0x01, 0x01}, frErrValueOutOfRange, 0},
      {{0x2B, 0x01, 0x07, 0x01}, frErrValueOutOfRange, 0},
      {{0x2B, 0x01, 0x01, 0x00}, frErrValueOutOfRange, 0},
      {{0x2B, 0x01, 0x01, 0x08}, frErrValueOutOfRange, 0},
      {{0x2A, 0x01, 0x01}, frErrInvalidDataType, 0},
      {asContext(0, dateValue(2024, 3, 1, 5)), 0, 0},
      {wrapped(1, cat({dateValue(2024, 1, 1, 1), dateValue(2024, 1, 2, 2)})), 0, 1},
      {cat({opening(1), dateValue(2024, 1, 1, 1), closing(1)}), frErrInvalidDataType, 0},
      {cat({opening(1), dateValue(2024, 1, 1, 1)}), frErrInvalidTag, 0},
      {{0x39, 0x01}, frErrInvalidDataType, 0},
  };
  for (const Case& c : cases) {
    Input in(c.wire);
    octet* cursor = in.begin();
    frCalendarEntry cal;
    // Filling the record with 0xAA keeps a field the decoder leaves unset from passing as zero.
    memset(&cal, 0xAA, sizeof cal);
    EXPECT_EQ(DecodeCalendarEntry(&cursor, in.end(), &cal), c.result);
    if (c.result) {
      // A refused entry leaves the cursor where it started.
      EXPECT_EQ(cursor, in.begin());
      continue;
    }
    // An accepted entry consumes all its octets.
    EXPECT_EQ(cursor, in.end());
    EXPECT_EQ(cal.type, c.type);
    octet out[16];
    // The encoder returns the end of what it wrote, and that must equal the wire octets exactly.
    EXPECT_EQ(Octets(out, EncodeCalendarEntry(out, &cal)), c.wire);
  }
  // Choice 3 has no encoding, so the encoder returns nullptr instead of writing.
  frCalendarEntry unknown{};
  unknown.type = 3;
  octet out[16];
  EXPECT_EQ(EncodeCalendarEntry(out, &unknown), nullptr);
}

TEST(ConstructedCoders, LightingCommandsKeepWhichFieldsWereThere) {
  // Only the operation and field 2 are present.
  Octets wire = cat({ctxUnsigned(0, 1), ctxReal(2, 1.0f)});
  Input in(wire);
  octet* cursor = in.begin();
  frLightingCommand lc;
  ASSERT_EQ(DecodeLightingCommand(&cursor, in.end(), &lc), 0u);
  EXPECT_EQ(cursor, in.end());
  EXPECT_EQ(lc.operation, 1u);
  // Only the flag of the field present beside the operation is set, so encoding writes back just
  // the fields received.
  EXPECT_TRUE(lc.includerr);
  EXPECT_FALSE(lc.includetl || lc.includesi || lc.includeft || lc.includepr);
  octet out[40];
  // 255 writes the fields bare; 0x30 writes the same fields inside wrap 3.
  EXPECT_EQ(Octets(out, EncodeLightingCommand(out, &lc, 255)), wire);
  EXPECT_EQ(Octets(out, EncodeLightingCommand(out, &lc, 0x30)), wrapped(3, wire));

  // Setting priority alone would not be written; its flag makes the encoder append it as context
  // field 5.
  lc.priority = 8;
  lc.includepr = true;
  EXPECT_EQ(Octets(out, EncodeLightingCommand(out, &lc, 255)), cat({wire, ctxUnsigned(5, 8)}));
}

TEST(ConstructedCoders, TimeValuesTakeOnePrimitive) {
  struct Case {
    Octets wire;
    dword result;
  };
  // A time must come first and be followed by exactly one primitive. A primitive first gives
  // frErrInvalidDataType, and the last two cases show other following octets refused.
  const Case cases[] = {
      {cat({timeValue(8, 0, 0, 0), real(21.5f)}), 0},
      {cat({timeValue(8, 0, 0, 0), text("occupied")}), 0},
      {cat({timeValue(8, 0, 0, 0), null()}), 0},
      {cat({real(1.0f), timeValue(8, 0, 0, 0)}), frErrInvalidDataType},
      {cat({timeValue(8, 0, 0, 0), {0xD1, 0x00}}), frErrInvalidDataType},
      {cat({timeValue(8, 0, 0, 0), {0x44, 0x00}}), frErrInvalidTag},
  };
  for (const Case& c : cases) {
    // Each case gets its own counter, so a leak is tied to its case.
    StackAllocations memory;
    Input in(c.wire);
    octet* cursor = in.begin();
    frTimeValue tv;
    ASSERT_EQ(DecodeTimeValue(&cursor, in.end(), &tv), c.result);
    if (!c.result) {
      octet out[64];
      EXPECT_EQ(Octets(out, EncodeTimeValue(out, &tv)), c.wire);
      // Releasing the decoded primitive frees what it allocated, such as the text, so the count at
      // the next line is 0.
      frReleasePrimitive(&tv.value);
    }
    EXPECT_EQ(memory.live(), 0);
  }
  // adtAddressBinding has no primitive encoding here, so the encoder must return nullptr rather
  // than leave the value out.
  frTimeValue noEncoding{};
  noEncoding.value.pdtype = adtAddressBinding;
  octet out[64];
  EXPECT_EQ(EncodeTimeValue(out, &noEncoding), nullptr) << "a value is never dropped silently";
}

}  // namespace
