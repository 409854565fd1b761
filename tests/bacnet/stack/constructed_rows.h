/*
 * Each Row carries the encoded property value, the object type and property identifier that select
 * its decoder, the number of records expected in the decoded container, and a check run on the
 * decoded frVbag. record<T> reads the i-th element of the array the frVbag points to, so each
 * check names the record type it expects. Common fragments such as the time stamp, address,
 * schedule day, authentication factor and key list are built once in constructedRows and reused
 * across rows. Rows with a record count of 0 hold values kept inline in pd, or nothing at all,
 * rather than in an array.
 */
#pragma once

// One or more values of every constructed datatype in its BACnet production,
// each with the property that carries it and what its records must hold:
// the table that the decoding, encoding, tshark and @bacnet-js/client tests
// and the fuzz seeds share.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bacnet/stack/property_values.h"
#include "bacnet/stack/record_types.h"
#include "value_fixtures.h"

namespace constructed_rows {

using namespace value_fixtures;

// One table entry; the peer test picks out only the rows whose notification is not empty.
struct Row {
  const char* name;
  word objtype;
  dword pid;
  Octets value;
  // Compared with the decoded container's narray; 0 marks values held inline rather than in an
  // array.
  word records;  // `narray` of the decoded container
  // Runs on the decoded value, after the count has been checked.
  std::function<void(const frVbag&)> holds;
  // Empty for every row here; when set, it is the service data that the peer test hands to the
  // library.
  Octets notification = {};  // an event-log record's notification: its service data
};

// A view of the container's array as T; it is only meaningful when the row's decoder stores
// records of type T there, and i must be below the record count.
template <typename T>
const T& record(const frVbag& v, size_t i = 0) {
  // Reads through pd.vp without any check, so a row with no records must not call this.
  return static_cast<const T*>(v.pd.vp)[i];
}

// 2024-03-01 with weekday 5 at 12:30:00.00; the checks see the year as 124, counted from 1900.
inline Octets dateTime() { return cat({dateValue(2024, 3, 1, 5), timeValue(12, 30, 0, 0)}); }
// The decoded error value packs the class above the code, so errorPair(2, 32) reads back as
// 0x00020020.
inline Octets errorPair(dword cls, dword code) { return cat({enumerated(cls), enumerated(code)}); }

// Built fresh on each call, so callers may move rows out.
inline std::vector<Row> constructedRows() {
  // The shared time stamp, a date-time under tag 0, that starts each log and accumulator record.
  Octets stamp = wrapped(0, dateTime());
  Octets mac = {192, 168, 1, 10, 0xBA, 0xC0};
  // Network 5 followed by the six-octet MAC, which the checks read back as network 5, noctets 6
  // and address[4] 0xBA.
  Octets address = cat({unsignedValue(5), octetString(mac)});
  // Two time-value pairs, 08:00 and 17:00; the weekly schedule row expects Monday's second entry
  // at hour 17.
  Octets day = wrapped(0, cat({timeValue(8, 0, 0, 0), enumerated(1), timeValue(17, 0, 0, 0), enumerated(0)}));
  // Format type 2, format class 0 and the two-octet value {1, 2}; the checks read back len 2 and
  // bp[1] 2.
  Octets factor = cat({ctxUnsigned(0, 2), ctxUnsigned(1, 0), asContext(2, octetString({1, 2}))});
  // Two key identifiers under tag 3, (1, 2) and (3, 4); the key set check reads keyid[1].keyid as
  // 4.
  Octets keys = wrapped(3, cat({ctxUnsigned(0, 1), ctxUnsigned(1, 2), ctxUnsigned(0, 3), ctxUnsigned(1, 4)}));
  // A log record is the shared time stamp followed by its datum wrapped under tag 1.
  auto logRecord = [&](const Octets& datum) { return cat({stamp, wrapped(1, datum)}); };
  return {
      {"recipients", kDevice, 116, cat({ctxObject(0, kDevice, 5), wrapped(1, address)}), 2,
       [](const frVbag& v) {
         // The first recipient is the device choice, type 0, and the second is the address choice,
         // type 1.
         EXPECT_EQ(record<frRecipientAddr>(v, 0).type, 0);
         EXPECT_EQ(record<frRecipientAddr>(v, 0).recipient.device, frObjectId(kDevice, 5));
         const frAddress& a = record<frRecipientAddr>(v, 1).recipient.addr;
         EXPECT_EQ(record<frRecipientAddr>(v, 1).type, 1);
         EXPECT_EQ(a.network, 5);
         EXPECT_EQ(a.noctets, 6);
         EXPECT_EQ(a.address[4], 0xBA);
       }},
      {"calendar entries", 6, 23,
       cat({asContext(0, dateValue(2024, 3, 1, 5)),
            wrapped(1, cat({dateValue(2024, 12, 24, 255), dateValue(2024, 12, 26, 255)})), {0x2B, 0x0D, 0x05, 0x07}}),
       3,
       [](const frVbag& v) {
         // The three calendar entry choices in order: a date, a date range and a week-n-day.
         EXPECT_EQ(record<frCalendarEntry>(v, 0).type, 0);
         EXPECT_EQ(record<frCalendarEntry>(v, 0).startDate.year, 124);
         EXPECT_EQ(record<frCalendarEntry>(v, 1).type, 1);
         EXPECT_EQ(record<frCalendarEntry>(v, 1).endDate.day, 26);
         EXPECT_EQ(record<frCalendarEntry>(v, 2).type, 2);
         // The raw {0x2B, 0x0D, 0x05, 0x07} is context tag 2 with length 3, so weekNday holds 13,
         // 5 and 7.
         EXPECT_EQ(record<frCalendarEntry>(v, 2).weekNday[0], 13);
         EXPECT_EQ(record<frCalendarEntry>(v, 2).weekNday[2], 7);
       }},
      {"object property reference", 12, 60,
       cat({ctxObject(0, kAnalogOutput, 1), ctxUnsigned(1, kPresentValue), ctxUnsigned(2, 3)}), 1,
       [](const frVbag& v) {
         // This reference carries the optional array index 3 under tag 2.
         const frObjPropRef& r = record<frObjPropRef>(v);
         EXPECT_EQ(r.objid, frObjectId(kAnalogOutput, 1));
         EXPECT_EQ(r.propid, kPresentValue);
         // In the next row tag 2 is left out, and arrayindex reads frNoArrayIndex.
         EXPECT_EQ(r.arrayindex, 3u);
         EXPECT_EQ(r.listelement, 1u);
       }},
      {"object property reference without index", 12, 19, cat({ctxObject(0, kAnalogInput, 2), ctxUnsigned(1, 85)}),
       1, [](const frVbag& v) { EXPECT_EQ(record<frObjPropRef>(v).arrayindex, frNoArrayIndex); }},
      {"VT sessions", kDevice, 5, cat({unsignedValue(1), unsignedValue(2), unsignedValue(5), octetString({10, 11})}),
       1,
       [](const frVbag& v) {
         // The four values fill two sessions' numbers and the peer address; the address here has
         // two octets.
         EXPECT_EQ(record<frVTSession>(v).remotesession, 2);
         EXPECT_EQ(record<frVTSession>(v).addr.noctets, 2);
       }},
      {"destinations", 15, 102,
       cat({{0x82, 0x01, 0xFE}, timeValue(0, 0, 0, 0), timeValue(23, 59, 59, 99), ctxObject(0, kDevice, 5),
            unsignedValue(7), {0x11}, {0x82, 0x05, 0xE0}, {0x82, 0x01, 0x7C}, timeValue(6, 0, 0, 0),
            timeValue(18, 0, 0, 0), wrapped(1, address), unsignedValue(8), {0x10}, {0x82, 0x05, 0x20}}),
       2,
       [](const frVbag& v) {
         // The bit string {0x82, 0x01, 0xFE} has 1 unused bit and gives validdays 0xFE. {0x82,
         // 0x05, 0xE0} has 5 unused bits and gives transitions 0xE0, and {0x11} is Boolean true.
         const frDestination& d = record<frDestination>(v);
         EXPECT_EQ(d.validdays, 0xFE);
         EXPECT_EQ(d.totime.hour, 23);
         EXPECT_EQ(d.recipaddr.recipient.device, frObjectId(kDevice, 5));
         EXPECT_EQ(d.processID, 7u);
         EXPECT_EQ(d.issueconfnotifications, 1);
         EXPECT_EQ(d.transitions, 0xE0);
         // The second destination uses the address recipient, so its type is 1.
         EXPECT_EQ(record<frDestination>(v, 1).recipaddr.type, 1);
       }},
      {"session keys", kDevice, 55, cat({octetString({1, 2, 3, 4, 5, 6, 7, 8}), address}), 1,
       [](const frVbag& v) {
         // The eight key octets come through intact, and the peer address keeps network 5.
         EXPECT_EQ(record<frSessionKey>(v).key[7], 8);
         EXPECT_EQ(record<frSessionKey>(v).peeraddr.network, 5);
       }},
      {"read-access lists", 11, 53,
       cat({ctxObject(0, kAnalogInput, 1),
            wrapped(1, cat({ctxUnsigned(0, kPresentValue), ctxUnsigned(0, kStatusFlags), ctxUnsigned(1, 2)})),
            ctxObject(0, kAnalogInput, 2), wrapped(1, {})}),
       2,
       [](const frVbag& v) {
         // The first spec lists two properties, the second with array index 2, and owns its array
         // (freeit 1).
         const frReadAccessSpec& s = record<frReadAccessSpec>(v);
         ASSERT_EQ(s.nprops, 2);
         EXPECT_EQ(s.freeit, 1);
         EXPECT_EQ(s.pid[0].arrayindex, frNoArrayIndex);
         EXPECT_EQ(s.pid[1].propid, kStatusFlags);
         EXPECT_EQ(s.pid[1].arrayindex, 2u);
         // The second spec's list is empty, so no array is allocated and pid stays null.
         EXPECT_EQ(record<frReadAccessSpec>(v, 1).nprops, 0);
         EXPECT_EQ(record<frReadAccessSpec>(v, 1).pid, nullptr);
       }},
      {"weekly schedule", 17, 123, cat({times(day, 5), times(wrapped(0, {}), 2)}), 7,
       [](const frVbag& v) {
         // Five copies of the day and two empty days give seven records.
         const frTimeValueArray& monday = record<frTimeValueArray>(v);
         ASSERT_EQ(monday.narray, 2u);
         EXPECT_EQ(monday.tvarray[1].time.hour, 17);
         EXPECT_EQ(monday.tvarray[1].value.pdtype, adtEnumerated);
         // An empty day leaves narray 0 with no array; the next row decodes a single day on its
         // own.
         EXPECT_EQ(record<frTimeValueArray>(v, 6).narray, 0u);
         EXPECT_EQ(record<frTimeValueArray>(v, 6).tvarray, nullptr);
       }},
      {"one day of a weekly schedule", 17, 123, day, 1, [](const frVbag&) {}},
      {"exception schedule", 17, 38,
       cat({wrapped(0, asContext(0, dateValue(2024, 12, 25, 255))), wrapped(2, cat({timeValue(8, 0, 0, 0), real(20.0f)})),
            ctxUnsigned(3, 5), ctxObject(1, 6, 1), wrapped(2, {}), ctxUnsigned(3, 10)}),
       2,
       [](const frVbag& v) {
         // The first event uses the calendar-entry date choice (ptype 0) with one time-value pair
         // and priority 5.
         const frSpecialEvent& e = record<frSpecialEvent>(v);
         EXPECT_EQ(e.ptype, 0);
         EXPECT_EQ(e.period.cal.startDate.month, 12);
         ASSERT_EQ(e.nvalues, 1u);
         EXPECT_EQ(e.timevalue[0].value.pd.fval, 20.0f);
         EXPECT_EQ(e.priority, 5);
         // The second event names a calendar object and has an empty list, so its timevalue stays
         // null.
         EXPECT_EQ(record<frSpecialEvent>(v, 1).period.objectid, frObjectId(6, 1));
         EXPECT_EQ(record<frSpecialEvent>(v, 1).timevalue, nullptr);
       }},
      {"device object references", 29, 211,
       cat({ctxObject(0, kDevice, 5), ctxObject(1, kAnalogInput, 1), ctxObject(1, kAnalogOutput, 2)}), 2,
       [](const frVbag& v) {
         // References without the tag 0 device decode with deviceid 0xFFFFFFFF.
         EXPECT_EQ(record<frDeviceObjRef>(v, 0).deviceid, frObjectId(kDevice, 5));
         EXPECT_EQ(record<frDeviceObjRef>(v, 1).deviceid, 0xFFFFFFFFu);
         EXPECT_EQ(record<frDeviceObjRef>(v, 1).objid, frObjectId(kAnalogOutput, 2));
       }},
      {"device object property reference", 9, 78, cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, 85)}), 1,
       [](const frVbag& v) {
         // Neither the array index nor the device is present, so both read their unset values.
         EXPECT_EQ(record<frDeviceObjPropRef>(v).arrayindex, frNoArrayIndex);
         EXPECT_EQ(record<frDeviceObjPropRef>(v).deviceid, 0xFFFFFFFFu);
       }},
      {"device object property references", 17, 54,
       cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, 85), ctxUnsigned(2, 3), ctxObject(3, kDevice, 5),
            ctxObject(0, kAnalogOutput, 2), ctxUnsigned(1, 85)}),
       2, [](const frVbag& v) { EXPECT_EQ(record<frDeviceObjPropRef>(v).deviceid, frObjectId(kDevice, 5)); }},
      {"date range", 17, 32, cat({dateValue(2024, 1, 1, 255), dateValue(2024, 12, 31, 255)}), 0,
       [](const frVbag& v) {
         // The date range is held inline in pd.dtrval, so the container owns nothing to free.
         EXPECT_EQ(v.freeit, 0);
         EXPECT_EQ(v.pd.dtrval[1].month, 12);
       }},
      {"date-time", kDevice, 16, dateTime(), 0,
       [](const frVbag& v) {
         // The date-time is held inline in pd.dttval.
         EXPECT_EQ(v.pd.dttval.date.year, 124);
         EXPECT_EQ(v.pd.dttval.time.minute, 30);
       }},
      {"event time stamps", kAnalogInput, 130,
       cat({asContext(0, timeValue(12, 0, 0, 0)), ctxUnsigned(1, 5), wrapped(2, dateTime())}), 3,
       [](const frVbag& v) {
         // The three time stamp choices: a time, a sequence number, and a date-time.
         EXPECT_EQ(record<frTimeStamp>(v, 0).type, 0);
         // A time alone leaves the date year at 255.
         EXPECT_EQ(record<frTimeStamp>(v, 0).date.year, 255) << "a time alone has no date";
         EXPECT_EQ(record<frTimeStamp>(v, 1).sequence, 5);
         EXPECT_EQ(record<frTimeStamp>(v, 2).type, 2);
         // The date-time choice fills both date and time; here the month reads 3.
         EXPECT_EQ(record<frTimeStamp>(v, 2).date.month, 3);
       }},
      {"time stamp", kDevice, 203, ctxUnsigned(1, 7), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frTimeStamp>(v).sequence, 7); }},
      {"setpoint reference", 12, 109, wrapped(0, cat({ctxObject(0, 2, 1), ctxUnsigned(1, 85)})), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frObjPropRef>(v).objid, frObjectId(2, 1)); }},
      {"no setpoint reference", 12, 109, {}, 0, [](const frVbag& v) { EXPECT_EQ(v.pd.vp, nullptr); }},
      {"action lists", 7, 2,
       cat({wrapped(0, cat({ctxObject(0, kDevice, 5), ctxObject(1, kAnalogOutput, 1), ctxUnsigned(2, 85),
                            ctxUnsigned(3, 2), wrapped(4, real(20.0f)), ctxUnsigned(5, 8), ctxUnsigned(6, 10),
                            ctxBoolean(7, false), ctxBoolean(8, true), ctxObject(1, 4, 1), ctxUnsigned(2, 85),
                            wrapped(4, enumerated(1)), ctxBoolean(7, true), ctxBoolean(8, false)})),
            wrapped(0, {})}),
       2,
       [](const frVbag& v) {
         // The second action leaves out the device, priority and post delay. They read back as
         // 0xFFFFFFFF, 0 and 0xFFFFFFFF, and the next row, a setpoint reference, still decodes as
         // one record.
         const frActionList& l = record<frActionList>(v);
         ASSERT_EQ(l.nactions, 2);
         EXPECT_EQ(l.freeit, 1);
         EXPECT_EQ(l.actions[0].priority, 8);
         EXPECT_EQ(l.actions[0].postdelay, 10u);
         EXPECT_EQ(l.actions[0].value.pd.fval, 20.0f);
         EXPECT_EQ(l.actions[0].writesuccessful, 1);
         EXPECT_EQ(l.actions[1].deviceid, 0xFFFFFFFFu);
         EXPECT_EQ(l.actions[1].priority, 0);
         EXPECT_EQ(l.actions[1].postdelay, 0xFFFFFFFFu);
         // The second list is empty: no actions, a null array and nothing to free.
         EXPECT_EQ(record<frActionList>(v, 1).nactions, 0);
         EXPECT_EQ(record<frActionList>(v, 1).actions, nullptr);
         EXPECT_EQ(record<frActionList>(v, 1).freeit, 0);
       }},
      {"read access results", 11, kPresentValue,
       cat({ctxObject(0, kAnalogInput, 1),
            wrapped(1, cat({ctxUnsigned(2, 85), wrapped(4, real(20.0f)), ctxUnsigned(2, 111), ctxUnsigned(3, 1),
                            wrapped(5, errorPair(2, 32))}))}),
       1,
       [](const frVbag& v) {
         // Each property result holds either a value under tag 4 or an error under tag 5; the
         // second carries array index 1 under tag 3.
         const frReadAccessResult& r = record<frReadAccessResult>(v);
         ASSERT_EQ(r.nprops, 2);
         EXPECT_EQ(r.freepv, 1);
         EXPECT_EQ(r.pv[0].value.pdtype, adtReal);
         EXPECT_EQ(r.pv[1].arrayindex, 1u);
         EXPECT_EQ(r.pv[1].value.pdtype, adtError);
         // The error value packs class 2 and code 32.
         EXPECT_EQ(r.pv[1].value.pd.errval, 0x00020020u);
       }},
      {"COV subscriptions", kDevice, 152,
       cat({opening(0), wrapped(0, ctxObject(0, kDevice, 5)), ctxUnsigned(1, 7), closing(0),
            wrapped(1, cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, 85)})), ctxBoolean(2, true),
            ctxUnsigned(3, 120), ctxReal(4, 0.5f), opening(0), wrapped(0, wrapped(1, address)), ctxUnsigned(1, 300),
            closing(0), wrapped(1, cat({ctxObject(0, 3, 2), ctxUnsigned(1, 85), ctxUnsigned(2, 1)})),
            ctxBoolean(2, false), ctxUnsigned(3, 0)}),
       2,
       [](const frVbag& v) {
         // The first subscription names a device recipient and has a COV increment; the second
         // names an address recipient and has none.
         const frCOVSubscription& s = record<frCOVSubscription>(v);
         EXPECT_EQ(s.recip.type, 0);
         EXPECT_EQ(s.procid, 7u);
         EXPECT_EQ(s.propref.propid, kPresentValue);
         // The first property reference has no array index.
         EXPECT_EQ(s.propref.arrayindex, frNoArrayIndex);
         EXPECT_EQ(s.timeremaining, 120u);
         EXPECT_EQ(s.hasincrement, 1);
         EXPECT_EQ(s.increment, 0.5f);
         EXPECT_EQ(record<frCOVSubscription>(v, 1).recip.type, 1);
         EXPECT_EQ(record<frCOVSubscription>(v, 1).hasincrement, 0);
       }},
      {"log records", 20, 131,
       cat({logRecord(ctxReal(2, 21.5f)), {0x2A, 0x04, 0x40}, logRecord({0x0A, 0x05, 0x80}),
            logRecord(wrapped(8, errorPair(2, 32))), logRecord({0x78}), logRecord(ctxBoolean(1, true)),
            logRecord(ctxUnsigned(3, 2)), logRecord(ctxUnsigned(4, 5)), logRecord(ctxSigned(5, -1)),
            logRecord({0x6A, 0x04, 0xF0}), logRecord(ctxReal(9, 1.5f))}),
       10,
       [](const frVbag& v) {
         // The status bit string {0x2A, 0x04, 0x40} after the first record gives status 0x40; a
         // record without one reads 255.
         EXPECT_EQ(record<frLogRecord>(v, 0).datumtype, 2);
         EXPECT_EQ(record<frLogRecord>(v, 0).datum.pd.fval, 21.5f);
         EXPECT_EQ(record<frLogRecord>(v, 0).status, 0x40);
         EXPECT_EQ(record<frLogRecord>(v, 1).status, 255) << "absent";
         EXPECT_EQ(record<frLogRecord>(v, 1).datum.len, 3);
         // Record 2 carries an error datum under tag 8.
         EXPECT_EQ(record<frLogRecord>(v, 2).datum.pdtype, adtError);
         EXPECT_EQ(record<frLogRecord>(v, 2).datum.pd.errval, 0x00020020u);
         // {0x78} is context tag 7 with length 0, the null datum.
         EXPECT_EQ(record<frLogRecord>(v, 3).datum.pdtype, adtNull);
         // Record 7 is the signed datum -1, under tag 5.
         EXPECT_EQ(record<frLogRecord>(v, 7).datum.pd.sval, -1);
         EXPECT_EQ(record<frLogRecord>(v, 9).datumtype, 9);
       }},
      {"accumulator record", 23, 184, cat({stamp, ctxUnsigned(1, 100), ctxUnsigned(2, 200), ctxUnsigned(3, 1)}), 1,
       [](const frVbag& v) {
         // Of the three values, the one under tag 2 is the accumulated value 200, and status 1
         // maps to starting; the next row checks a real scale.
         EXPECT_EQ(record<frAccumulatorRecord>(v).accumulatedValue, 200u);
         EXPECT_EQ(record<frAccumulatorRecord>(v).accumulatorStatus, (dword)frAccumulatorStatus::starting);
       }},
      {"scale, real", 23, 187, ctxReal(0, 1.5f), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frScale>(v).fVal, 1.5f); }},
      {"scale, integer", 23, 187, ctxSigned(1, -2), 1,
       [](const frVbag& v) {
         // The integer scale choice, tag 1, sets dtype to adtInteger and keeps the sign; the next
         // row checks the prescale.
         EXPECT_EQ(record<frScale>(v).dtype, adtInteger);
         EXPECT_EQ(record<frScale>(v).intVal, -2);
       }},
      {"prescale", 23, 185, cat({ctxUnsigned(0, 1), ctxUnsigned(1, 10)}), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frPrescale>(v).moduloDivide, 10u); }},
      {"shed level, percent", 18, 212, ctxUnsigned(0, 50), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frShedLevel>(v).val.uVal, 50u); }},
      {"shed level, amount", 18, 214, ctxReal(2, 10.0f), 1,
       [](const frVbag& v) {
         // The amount choice under tag 2 gives dtype 2 and a real value.
         EXPECT_EQ(record<frShedLevel>(v).dtype, 2);
         EXPECT_EQ(record<frShedLevel>(v).val.fVal, 10.0f);
       }},
      {"log-multiple records", 27, 131,
       cat({logRecord(wrapped(1, cat({ctxBoolean(0, true), ctxReal(1, 21.5f), ctxUnsigned(2, 2), ctxUnsigned(3, 5),
                                       ctxSigned(4, -1), {0x5A, 0x04, 0xF0}, {0x68}, wrapped(7, errorPair(2, 32))}))),
            logRecord({0x0A, 0x05, 0x80}), logRecord(ctxReal(2, 1.5f))}),
       3,
       [](const frVbag& v) {
         // The first record's log data is a list of eight data items of different types under tag
         // 1.
         const frLogMultipleData& d = record<frLogMultipleRecord>(v).logdata;
         EXPECT_EQ(d.logtype, 1);
         ASSERT_EQ(d.ndatum, 8);
         EXPECT_EQ(d.freedatum, 1);
         EXPECT_EQ(d.ld[4].datum.sval, -1);
         // {0x5A, 0x04, 0xF0} is context tag 5 with 4 unused bits, so usedbits is 4 and the octet
         // stays 0xF0.
         EXPECT_EQ(d.ld[5].usedbits, 4);
         EXPECT_EQ(d.ld[5].datum.bval[0], 0xF0);
         EXPECT_EQ(d.ld[7].datum.uval, 0x00020020u);
         // The second record holds a log status and the third a time change.
         EXPECT_EQ(record<frLogMultipleRecord>(v, 1).logdata.logstatus, 0x80);
         EXPECT_EQ(record<frLogMultipleRecord>(v, 2).logdata.timechange, 1.5f);
       }},
      {"authentication policies", 32, 258,
       cat({opening(0), wrapped(0, cat({ctxObject(0, kDevice, 5), ctxObject(1, 33, 1)})), ctxUnsigned(1, 1),
            wrapped(0, ctxObject(1, 33, 2)), ctxUnsigned(1, 2), closing(0), ctxBoolean(1, true), ctxUnsigned(2, 30)}),
       1,
       [](const frVbag& v) {
         // The second policy gives no device, so it reads 0xFFFFFFFF; the timeout is under tag 2.
         const frAuthenticationPolicy& p = record<frAuthenticationPolicy>(v);
         ASSERT_EQ(p.npolicy, 2);
         EXPECT_EQ(p.policy[1].credentialdatainput.deviceid, 0xFFFFFFFFu);
         EXPECT_EQ(p.policy[1].index, 2u);
         EXPECT_EQ(p.timeout, 30u);
       }},
      {"access rules", 32, 288,
       cat({ctxUnsigned(0, 0), wrapped(1, cat({ctxObject(0, 17, 1), ctxUnsigned(1, 85)})), ctxUnsigned(2, 0),
            wrapped(3, ctxObject(1, 31, 1)), ctxBoolean(4, true), ctxUnsigned(0, 1), ctxUnsigned(2, 1),
            ctxBoolean(4, false)}),
       2,
       [](const frVbag& v) {
         // The second rule leaves out both references, so the time range and location read
         // 0xFFFFFFFF.
         EXPECT_EQ(record<frAccessRule>(v, 0).timerange.objid, frObjectId(17, 1));
         EXPECT_EQ(record<frAccessRule>(v, 0).location.deviceid, 0xFFFFFFFFu);
         EXPECT_EQ(record<frAccessRule>(v, 1).timerange.objid, 0xFFFFFFFFu);
         EXPECT_EQ(record<frAccessRule>(v, 1).location.objid, 0xFFFFFFFFu);
       }},
      {"assigned access rights", 32, 256, cat({wrapped(0, ctxObject(1, 34, 1)), ctxBoolean(1, true)}), 1,
       [](const frVbag& v) { EXPECT_TRUE(record<frAssignedAccessRights>(v).enable); }},
      {"authentication factor", 32, 248, factor, 1,
       [](const frVbag& v) {
         // The shared factor; the next row shows a format that leaves out its vendor identifier,
         // which reads 0xFFFFFFFF.
         const frAuthenticationFactor& f = record<frAuthenticationFactor>(v);
         EXPECT_EQ(f.formattype, 2u);
         EXPECT_EQ(f.value.pdtype, adtOctetString);
         EXPECT_EQ(f.value.len, 2);
         EXPECT_EQ(f.value.pd.bp[1], 2);
       }},
      {"authentication factor formats", 32, 304, cat({ctxUnsigned(0, 5), ctxUnsigned(1, 7), ctxUnsigned(2, 8), ctxUnsigned(0, 6)}),
       2, [](const frVbag& v) { EXPECT_EQ(record<frAuthenticationFactorFormat>(v, 1).vendorid, 0xFFFFFFFFu); }},
      {"credential authentication factors", 32, 257, cat({ctxUnsigned(0, 0), wrapped(1, factor)}), 1,
       [](const frVbag& v) {
         // The same factor nested under tag 1 of a credential.
         EXPECT_EQ(record<frCredentialAuthenticationFactor>(v).authenticationfactor.value.len, 2);
       }},
      {"property access results", 26, kPresentValue,
       cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, 85), wrapped(4, real(20.0f)), ctxObject(0, kAnalogInput, 2),
            ctxUnsigned(1, 85), ctxUnsigned(2, 1), ctxObject(3, kDevice, 5), wrapped(5, errorPair(2, 32))}),
       2,
       [](const frVbag& v) {
         // The first result holds a value and no device; the second holds an error and names
         // device 5.
         EXPECT_EQ(record<frPropertyAccessResult>(v, 0).accessresult.pd.fval, 20.0f);
         EXPECT_EQ(record<frPropertyAccessResult>(v, 0).deviceid, 0xFFFFFFFFu);
         EXPECT_EQ(record<frPropertyAccessResult>(v, 1).accessresult.pdtype, adtError);
       }},
      {"network security policies", kDevice, 332, cat({ctxUnsigned(0, 1), ctxUnsigned(1, 2)}), 1,
       [](const frVbag& v) { EXPECT_EQ(record<frNetworkSecurityPolicy>(v).securitylevel, 2u); }},
      {"key sets", kDevice, 330,
       cat({ctxUnsigned(0, 1), wrapped(1, dateTime()), wrapped(2, dateTime()), keys, ctxUnsigned(0, 2),
            wrapped(1, dateTime()), wrapped(2, dateTime()), wrapped(3, {})}),
       2,
       [](const frVbag& v) {
         // The first key set holds two keys it owns; the second has an empty list.
         const frSecurityKeySet& k = record<frSecurityKeySet>(v);
         ASSERT_EQ(k.nkids, 2);
         EXPECT_EQ(k.freekid, 1);
         EXPECT_EQ(k.keyid[1].keyid, 4);
         EXPECT_EQ(k.expirationtime.time.minute, 30);
         EXPECT_EQ(record<frSecurityKeySet>(v, 1).keyid, nullptr);
       }},
      {"process identifier selection, none", kDevice, 361, null(), 0,
       [](const frVbag& v) { EXPECT_EQ(v.pd.pi.dtype, 0u); }},
      {"process identifier selection", kDevice, 361, unsignedValue(7), 0,
       [](const frVbag& v) {
         // An application Null sets dtype 0 and an unsigned sets dtype 2, with the number kept in
         // value.
         EXPECT_EQ(v.pd.pi.dtype, 2u);
         EXPECT_EQ(v.pd.pi.value, 7u);
       }},
      {"event notification subscriptions", 51, 362,
       cat({wrapped(0, ctxObject(0, kDevice, 5)), ctxUnsigned(1, 7), ctxBoolean(2, true), ctxUnsigned(3, 120)}), 1,
       [](const frVbag& v) {
         // Only the device recipient is given here, and the remaining fields come back as encoded.
         EXPECT_EQ(record<frEventNotificationSubscription>(v).timeRemaining, 120u);
         EXPECT_TRUE(record<frEventNotificationSubscription>(v).issueConfirmed);
       }},
      {"port permissions", 52, 363, cat({ctxUnsigned(0, 1), ctxBoolean(1, true), ctxUnsigned(0, 2), ctxBoolean(1, false)}),
       2, [](const frVbag& v) { EXPECT_FALSE(record<frPortPermission>(v, 1).enabled); }},
      {"lighting command", 54, 380, cat({ctxUnsigned(0, 1), ctxReal(2, 1.0f)}), 1,
       [](const frVbag& v) {
         // Only the ramp rate under tag 2 is given, so only its include flag is set; the row
         // before shows the second port permission disabled.
         EXPECT_TRUE(record<frLightingCommand>(v).includerr);
         EXPECT_FALSE(record<frLightingCommand>(v).includetl);
       }},
      {"lighting command, every field", 54, 380,
       cat({ctxUnsigned(0, 4), ctxReal(1, 50.0f), ctxReal(2, 1.0f), ctxReal(3, 5.0f), ctxUnsigned(4, 100),
            ctxUnsigned(5, 8)}),
       1,
       [](const frVbag& v) {
         // With every field present, the priority and fade time read back as encoded.
         EXPECT_EQ(record<frLightingCommand>(v).priority, 8);
         EXPECT_EQ(record<frLightingCommand>(v).fadetime, 100u);
       }},
      {"channel value, a primitive", 53, kPresentValue, text("scene"), 1,
       [](const frVbag& v) {
         // A primitive channel value keeps its application type, and the string is owned (freeit
         // 1).
         EXPECT_EQ(record<frChannelValue>(v).pdtype, adtCharString);
         EXPECT_EQ(record<frChannelValue>(v).freeit, 1);
       }},
      {"channel value, a lighting command", 53, kPresentValue,
       wrapped(0, cat({ctxUnsigned(0, 1), ctxReal(1, 50.0f)})), 1,
       [](const frVbag& v) {
         // A lighting command under tag 0 is stored behind the pd.lc pointer.
         EXPECT_EQ(record<frChannelValue>(v).pdtype, adtLightingCommand);
         EXPECT_EQ(record<frChannelValue>(v).pd.lc->targetlevel, 50.0f);
       }},
  };
}

}  // namespace constructed_rows
