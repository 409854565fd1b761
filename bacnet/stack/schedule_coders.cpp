// Dates, times and schedules: calendar entries, time values, special
// events, the days of a weekly schedule, time stamps, date ranges and
// date-times.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/record_tables.h"

namespace {

// Faults of top-level records report an invalid data type, while faults inside the nested
// structures (period, special event, day) report an invalid tag.
constexpr dword kTypeFault = frErrInvalidDataType;
constexpr dword kStructureFault = frErrInvalidTag;
// inRange accepts this value beside 1 to high, so 255 passes for any of the three week-n-day
// octets.
constexpr byte kUnspecified = 255;

// A week-n-day's month (1 to 14: 13 odd, 14 even months), week of month (1
// to 6) and day of week (1 to 7), each possibly unspecified.
bool inRange(byte v, byte high) { return (v >= 1 && v <= high) || v == kUnspecified; }

// Only type 2 (week-n-day) is checked, because dates and ranges have no octets to bound. For
// example, month 15 fails with frErrValueOutOfRange, while month 255 passes.
dword checkCalendarEntry(const void* record) {
  const auto* cal = static_cast<const frCalendarEntry*>(record);
  if (cal->type != 2) return 0;
  bool valid = inRange(cal->weekNday[0], 14) && inRange(cal->weekNday[1], 6) && inRange(cal->weekNday[2], 7);
  return valid ? 0 : (dword)frErrValueOutOfRange;
}

// The range alternative reads two application dates inside opening and closing tag 1 into
// startDate and endDate; a lone date (alternative 0) fills only startDate.
constexpr frField kCalendarRange[] = {
    frOpen(1),
    frApp(fkDate, offsetof(frCalendarEntry, startDate)),
    frApp(fkDate, offsetof(frCalendarEntry, endDate)),
    frClose(1),
};
constexpr frFields kCalendarRangeFields = frRecordOf(kCalendarRange, sizeof(frCalendarEntry), kTypeFault);
// Context tag 0 is a date, 1 a range record, and 2 three octets copied into weekNday, the octets
// that checkCalendarEntry reads.
constexpr frAlternative kCalendarEntries[] = {
    frAltField(0, frCtx(fkDate, 0, offsetof(frCalendarEntry, startDate))),
    frAlt(1, &kCalendarRangeFields),
    frAltField(2, frCtx(fkOctets, 2, offsetof(frCalendarEntry, weekNday), 3)),
};
// The choice stores the number of the matched alternative at type, which is the value
// checkCalendarEntry tests for 2.
constexpr frChoice kCalendarChoice = frChoiceOf(kCalendarEntries, offsetof(frCalendarEntry, type), 1, false, kTypeFault);
constexpr frField kCalendarEntry[] = {frOneOf(&kCalendarChoice)};
constexpr frFields kCalendarEntryFields =
    frRecordOf(kCalendarEntry, sizeof(frCalendarEntry), kTypeFault, checkCalendarEntry);

// A time followed by any primitive value, kept in an frPVbag.
constexpr frField kTimeValue[] = {
    frApp(fkTime, offsetof(frTimeValue, time)),
    frApp(fkPrimitive, offsetof(frTimeValue, value), sizeof(frPVbag)),
};

}  // namespace

extern "C" {
// Exported so that other coders can nest time values; both time-value lists below point to it.
constexpr frFields frTimeValueFields = frRecordOf(kTimeValue, sizeof(frTimeValue), kTypeFault);
}

namespace {

// The period: opening [0], a calendar entry, closing [0]; or [1] a calendar
// object. Then opening [2], the time values, closing [2]; [3] the priority.
constexpr frField kPeriodCalendar[] = {
    frOpen(0),
    frNested(&kCalendarEntryFields, offsetof(frSpecialEvent, period.cal)),
    frClose(0),
};
constexpr frFields kPeriodCalendarFields = frRecordOf(kPeriodCalendar, sizeof(frSpecialEvent), kStructureFault);
// Alternative 0 nests a whole calendar entry record inside [0], while alternative 1 stores an
// object identifier directly.
constexpr frAlternative kPeriods[] = {
    frAlt(0, &kPeriodCalendarFields),
    frAltField(1, frCtx(fkObjectId, 1, offsetof(frSpecialEvent, period.objectid))),
};
constexpr frChoice kPeriodChoice = frChoiceOf(kPeriods, offsetof(frSpecialEvent, ptype), 1, false, kStructureFault);
// The count of decoded time values is kept in nvalues. The last argument of frListOf below is the
// enclosing tag: 2 here and 0 for a day, as the comments above them describe.
constexpr frListSpec kEventTimeValues{offsetof(frSpecialEvent, nvalues), 4, 0, frNowhere, 1023, frErrNoMemory, 0,
                                      &frTimeValueFields};
constexpr frField kSpecialEvent[] = {
    frOneOf(&kPeriodChoice),
    frListOf(&kEventTimeValues, offsetof(frSpecialEvent, timevalue), 2),
    frCtx(fkUnsigned, 3, offsetof(frSpecialEvent, priority), 1),
};
constexpr frFields kSpecialEventFields = frRecordOf(kSpecialEvent, sizeof(frSpecialEvent), kStructureFault);

// One day of a weekly schedule: opening [0], time values, closing [0].
constexpr frListSpec kDayTimeValues{offsetof(frTimeValueArray, narray), 4, 0, frNowhere, 0xFFFF, frErrNoMemory, 0,
                                    &frTimeValueFields};
// A day stores its count in narray and its values in tvarray of frTimeValueArray.
constexpr frField kDay[] = {frListOf(&kDayTimeValues, offsetof(frTimeValueArray, tvarray), 0)};
constexpr frFields kDayFields = frRecordOf(kDay, sizeof(frTimeValueArray), kStructureFault);

// A weekly schedule is its seven days, or the one day read by index.
bool isWeekOrDay(dword days, const frValueContext*) { return days == 1 || days == 7; }

// frGatherCounted is given isWeekOrDay, so a gathered count other than 1 or 7 is not accepted.
dword decodeWeek(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  return frGatherCounted(np, end, vp, cx, isWeekOrDay);
}

int encodeWeek(bag* b, frVbag* vb, const frValueContext* cx) {
  // Any other count, or missing day data, returns 1; for example, narray 3 encodes nothing.
  if (!isWeekOrDay(vb->narray, cx) || !vb->pd.vp) return 1;
  const auto* days = static_cast<const frTimeValueArray*>(vb->pd.vp);
  // Each day is written through kDayFields, so each gets its own [0] wrapper, and the first day
  // that fails to encode ends the loop.
  for (dword i = 0; i < vb->narray; ++i)
    if (frEncodeRecord(b, &days[i], &kDayFields)) return 1;
  return 0;
}

// A time alone leaves its date unspecified.
constexpr frField kStampTime[] = {
    frCtx(fkTime, 0, offsetof(frTimeStamp, time)),
    frFill(offsetof(frTimeStamp, date), sizeof(frDate)),
};
// The date-time alternative holds an application date and time inside [2].
constexpr frField kStampDateTime[] = {
    frOpen(2),
    frApp(fkDate, offsetof(frTimeStamp, date)),
    frApp(fkTime, offsetof(frTimeStamp, time)),
    frClose(2),
};
constexpr frFields kStampTimeFields = frRecordOf(kStampTime, sizeof(frTimeStamp), kTypeFault);
constexpr frFields kStampDateTimeFields = frRecordOf(kStampDateTime, sizeof(frTimeStamp), kTypeFault);
// Tag 0 is a time alone, 1 a two-octet sequence number, and 2 a date-time; the choice stores the
// tag at type.
constexpr frAlternative kTimeStamps[] = {
    frAlt(0, &kStampTimeFields),
    frAltField(1, frCtx(fkUnsigned, 1, offsetof(frTimeStamp, sequence), 2)),
    frAlt(2, &kStampDateTimeFields),
};

constexpr frField kDateTime[] = {
    frApp(fkDate, offsetof(frDateTime, date)),
    frApp(fkTime, offsetof(frDateTime, time)),
};
// A date range is two frDate values placed one after the other, at offset 0 and at sizeof(frDate).
constexpr frField kDateRange[] = {frApp(fkDate, 0), frApp(fkDate, sizeof(frDate))};
constexpr frFields kDateRangeFields = frRecordOf(kDateRange, 2 * sizeof(frDate), kTypeFault);

}  // namespace

extern "C" {
constexpr frChoice frTimeStampChoice = frChoiceOf(kTimeStamps, offsetof(frTimeStamp, type), 1, false, kTypeFault);
// Uses the same alternatives as frTimeStampChoice and differs only in its fault,
// frErrInvalidParameterDataType.
constexpr frChoice frNotificationTimeStampChoice =
    frChoiceOf(kTimeStamps, offsetof(frTimeStamp, type), 1, false, frErrInvalidParameterDataType);
constexpr frFields frDateTimeFields = frRecordOf(kDateTime, sizeof(frDateTime), kTypeFault);
}

namespace {

// Wraps the choice as a one-field record so that a coder can be built on it.
constexpr frField kTimeStamp[] = {frOneOf(&frTimeStampChoice)};
constexpr frFields kTimeStampFields = frRecordOf(kTimeStamp, sizeof(frTimeStamp), kTypeFault);

// The event time stamps read whole are three (to-offnormal, to-fault,
// to-normal); any other time stamp value is one.
bool isStampCount(dword n, const frValueContext* cx) {
  // For example, an array property read without an index needs 3 stamps, while an indexed read or
  // a property that is not an array needs 1.
  return n == (cx->isarray && cx->aindex == frNoArrayIndex ? 3u : 1u);
}

dword decodeTimeStamps(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  return frGatherCounted(np, end, vp, cx, isStampCount);
}

// In the priority array of the date-time value objects a date-time is
// wrapped in tag 1.
int encodeDateTime(bag* b, frVbag* vb, const frValueContext* cx) {
  // The date-time is copied into a primitive bag so that frEncodePrimitive can write it, and
  // wrapped selects the tag-1 form.
  frPVbag v{};
  v.pdtype = adtDateTime;
  v.pd.dttval = vb->pd.dttval;
  bool wrapped = cx->propid == frPropPriorityArray &&
                 (cx->objtype == frObjDateTimePatternValue || cx->objtype == frObjDateTimeValue);
  return frEncodePrimitive(b, &v, wrapped);
}

}  // namespace

extern "C" {

dword DecodeCalendarEntry(octet** np, const octet* end, frCalendarEntry* cal) {
  return frDecodeRecord(np, end, cal, &kCalendarEntryFields);
}

octet* EncodeCalendarEntry(octet* op, const frCalendarEntry* cal) { return frWriteRecord(op, cal, &kCalendarEntryFields); }

dword DecodeTimeValue(octet** np, const octet* end, frTimeValue* tv) {
  return frDecodeRecord(np, end, tv, &frTimeValueFields);
}

octet* EncodeTimeValue(octet* op, const frTimeValue* tv) { return frWriteRecord(op, tv, &frTimeValueFields); }

// Decodes a single special event record through kSpecialEventFields.
dword DecodeSpecialEventList(octet** np, const octet* end, frSpecialEvent* se) {
  return frDecodeRecord(np, end, se, &kSpecialEventFields);
}

constinit const frValueCoder frCalendarEntryCoder = frRecordCoder<&kCalendarEntryFields>();
constinit const frValueCoder frSpecialEventCoder = frRecordCoder<&kSpecialEventFields>();
// Starts from the record coder of one day, then replaces its decode and encode with the week
// functions, which accept seven days or one indexed day.
constinit const frValueCoder frDailyScheduleCoder = [] {
  frValueCoder c = frRecordCoder<&kDayFields>();
  c.decodeValue = decodeWeek;
  c.encodeValue = encodeWeek;
  return c;
}();
// Keeps the record coding of one time stamp but decodes through decodeTimeStamps, which checks the
// count of stamps gathered.
constinit const frValueCoder frTimeStampCoder = frRecordCoderDecodedBy<&kTimeStampFields>(decodeTimeStamps);
// A date range is decoded and encoded inline as a whole value; a date-time decodes the same way
// but encodes through encodeDateTime, which adds the priority-array wrapper.
constinit const frValueCoder frDateRangeCoder =
    frWholeValueCoder(frDecodeInline<&kDateRangeFields>, frEncodeInline<&kDateRangeFields>);
constinit const frValueCoder frDateTimeCoder = frWholeValueCoder(frDecodeInline<&frDateTimeFields>, encodeDateTime);
}
