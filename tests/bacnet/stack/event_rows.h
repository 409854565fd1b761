/*
 * Builds the event-related rows of the shared test table: encoded property values for event
 * parameters and fault parameters of an event enrollment, and for event-log records that carry an
 * event notification, each paired with checks on the decoded record. Small helpers encode doubles,
 * status flags, a complete notification and a timestamped log datum. Accessors cast the decoded
 * bag to the record types that the checks read. eventRows assembles the rows through three lambdas
 * that fix each row's object type, property and the following Row field. allRows appends these
 * rows after constructedRows, so the constructed rows keep their positions.
 */
#pragma once

// The event-related values of the shared table (constructed_rows.h): one row
// per event-parameter type of an event enrollment (83), per fault type
// (358), and per notification choice in the event-log record (131 of an
// event log) that carries it.

#include "bacnet/stack/event_records.h"
#include "constructed_rows.h"

namespace constructed_rows {

// Object types that each Row is filed under, paired with the property identifiers below.
constexpr word kEventEnrollment = 9;
constexpr word kEventLog = 25;
constexpr dword kEventParameters = 83;
constexpr dword kFaultParameters = 358;
constexpr dword kLogBuffer = 131;

// The lambda copies v, so the address handed to eDOUBLE stays valid whenever wire runs it.
inline Octets doubleValue(double v) { return wire([=](octet* p) { return eDOUBLE(p, &v); }); }
// The same double encoding re-tagged with a context tag, for parameters that carry doubles as
// context values.
inline Octets ctxDouble(octet tag, double v) { return asContext(tag, doubleValue(v)); }
// Only the flag octet varies. With 0x40, the change-of-bitstring notification check reads
// StatusFlags back as 0x40.
inline Octets statusFlags(octet bits) { return {0x1A, 0x04, bits}; }

// The service data of an event notification from device 5 about analog
// input 1: an alarm with a date-time stamp, to-offnormal from normal, or an
// acknowledgement (`notify` 2), with a message text when one is given.
inline Octets notification(dword eventType, const Octets& parameters, octet notify = 0, const Octets& text = {}) {
  // Fields go in context-tag order, and the optional text sits between event type (6) and notify
  // type (8), so an empty text leaves out tag 7 entirely. The checks read back process 1, device 5
  // and priority 100 from here.
  Octets head = cat({ctxUnsigned(0, 1), ctxObject(1, kDevice, 5), ctxObject(2, kAnalogInput, 1),
                     wrapped(3, wrapped(2, dateTime())), ctxUnsigned(4, 10), ctxUnsigned(5, 100),
                     ctxUnsigned(6, eventType), text, ctxUnsigned(8, notify)});
  // An acknowledgement stops after the notify type and sends only to-state 0. It carries no
  // ack-required flag, no from-state and no event values.
  if (notify == 2) return cat({head, ctxUnsigned(11, 0)});
  // Alarm and event notifications require acknowledgement and go from state 0 to state 3. Their
  // values sit in tag 12 inside a wrapper whose tag is the event type cast to an octet.
  return cat({head, ctxBoolean(9, true), ctxUnsigned(10, 0), ctxUnsigned(11, 3),
              wrapped(12, wrapped((octet)eventType, parameters))});
}

// One log record: the timestamp in tag 0 and the datum choice in tag 1.
inline Octets logged(const Octets& datum) { return cat({wrapped(0, dateTime()), wrapped(1, datum)}); }

// Only meaningful for rows whose property is the event parameters, where the bag's untyped pointer
// holds an frEventParameter.
inline const frEventParameter& eventParameter(const frVbag& v) { return *static_cast<const frEventParameter*>(v.pd.vp); }
// Reads the first log record and dereferences its notification pointer. This assumes the datum is
// a notification, which every notified row ensures by wrapping in choice 1.
inline const frEventLogNotificationDatum& notificationOf(const frVbag& v) {
  return *record<frEventLogRecord>(v).datum.notification;
}
inline const frNotificationParameters& parametersOf(const frVbag& v) { return notificationOf(v).ep; }

inline std::vector<Row> eventRows() {
  // An object and property reference with no device tag. The command-failure check therefore
  // expects the device id 0xFFFFFFFF.
  Octets reference = cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, kPresentValue)});
  Octets flags = statusFlags(0x40);
  // Wraps the parameter values in the event type's context tag, which is the choice the decoder
  // selects on.
  auto parameter = [](const char* name, octet type, const Octets& inner, std::function<void(const frVbag&)> holds) {
    return Row{name, kEventEnrollment, kEventParameters, wrapped(type, inner), 0, holds};
  };
  // Fault values are passed through unchanged, so each row's bytes carry their own choice tag.
  auto fault = [](const char* name, const Octets& value, std::function<void(const frVbag&)> holds) {
    return Row{name, kEventEnrollment, kFaultParameters, value, 1, holds};
  };
  // The bare notification n also goes into the Row's last field, beside the logged form in which
  // it is wrapped as datum choice 1.
  auto notified = [](const char* name, dword type, const Octets& parameters, std::function<void(const frVbag&)> holds) {
    Octets n = notification(type, parameters);
    return Row{name, kEventLog, kLogBuffer, logged(wrapped(1, n)), 1, holds, n};
  };
  // Event type 258 with ack notify type takes the early return in notification, so it has a
  // message text in tag 7 but no event values.
  Octets acknowledgement = notification(258, {}, ntAck_notification, asContext(7, text("acknowledged")));
  return {
      parameter("change of bitstring", entypeCOB,
                cat({ctxUnsigned(0, 10), {0x1A, 0x04, 0xF0}, wrapped(2, cat({{0x82, 0x04, 0x80}, {0x82, 0x04, 0x40}}))}),
                [](const frVbag& v) {
                  // Two bitstrings in the list under tag 2 give nbs 2. The second, 0x40, lands at
                  // index 1.
                  const auto& p = eventParameter(v).epu.COB;
                  EXPECT_EQ(eventParameter(v).etype, entypeCOB);
                  EXPECT_EQ(p.timedelay, 10u);
                  EXPECT_EQ(p.bitmask.len, 4);
                  EXPECT_EQ(p.bitmask.pd.bval[0], 0xF0);
                  ASSERT_EQ(p.nbs, 2);
                  EXPECT_EQ(p.bs[1].pd.bval[0], 0x40);
                }),
      parameter("change of state", entypeCOS, cat({ctxUnsigned(0, 5), wrapped(1, cat({ctxUnsigned(2, 5), ctxUnsigned(1, 1)}))}),
                [](const frVbag& v) {
                  const auto& p = eventParameter(v).epu.COS;
                  // Both states in the list are kept in the order sent, with the context tag
                  // packed above the value.
                  ASSERT_EQ(p.ns, 2);
                  EXPECT_EQ(p.ls[0], 0x02000005u) << "tag number above, value below";
                  EXPECT_EQ(p.ls[1], 0x01000001u);
                }),
      parameter("change of value, bitmask", entypeCOV, cat({ctxUnsigned(0, 5), wrapped(1, {0x0A, 0x04, 0xF0})}),
                [](const frVbag& v) {
                  // The criterion's inner context tag chooses crtype: a bitstring under tag 0
                  // gives 0, while the real under tag 1 in the next row gives 1.
                  EXPECT_EQ(eventParameter(v).epu.COV.crtype, 0);
                  EXPECT_EQ(eventParameter(v).epu.COV.covcrit.pdtype, adtBitString);
                }),
      parameter("change of value, increment", entypeCOV, cat({ctxUnsigned(0, 5), wrapped(1, ctxReal(1, 0.5f))}),
                [](const frVbag& v) {
                  EXPECT_EQ(eventParameter(v).epu.COV.crtype, 1);
                  EXPECT_EQ(eventParameter(v).epu.COV.covcrit.pd.fval, 0.5f);
                }),
      parameter("command failure", entypeCF, cat({ctxUnsigned(0, 5), wrapped(1, reference)}),
                [](const frVbag& v) {
                  EXPECT_EQ(eventParameter(v).epu.CF.fb.objid, frObjectId(kAnalogInput, 1));
                  EXPECT_EQ(eventParameter(v).epu.CF.fb.deviceid, 0xFFFFFFFFu);
                }),
      parameter("floating limit", entypeFL,
                cat({ctxUnsigned(0, 5), wrapped(1, reference), ctxReal(2, 1.0f), ctxReal(3, 2.0f), ctxReal(4, 0.5f)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.FL.hilim, 2.0f); }),
      parameter("out of range", entypeOOR, cat({ctxUnsigned(0, 5), ctxReal(1, 10.0f), ctxReal(2, 30.0f), ctxReal(3, 1.0f)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.OOR.hilim, 30.0f); }),
      parameter("change of life safety", entypeCOLS,
                cat({ctxUnsigned(0, 5), wrapped(1, cat({enumerated(2), enumerated(3)})), wrapped(2, enumerated(1)),
                     wrapped(3, reference)}),
                [](const frVbag& v) {
                  // Two enumerations under tag 1 give nlsav 2, and one under tag 2 gives nav 1.
                  // The reference under tag 3 supplies the property id.
                  const auto& p = eventParameter(v).epu.COLS;
                  ASSERT_EQ(p.nlsav, 2);
                  EXPECT_EQ(p.lsav[1], 3u);
                  ASSERT_EQ(p.nav, 1);
                  EXPECT_EQ(p.pr.propid, kPresentValue);
                }),
      parameter("extended", entypeEX,
                cat({ctxUnsigned(0, 999), ctxUnsigned(1, 1), wrapped(2, cat({real(1.5f), unsignedValue(3), wrapped(0, reference)}))}),
                [](const frVbag& v) {
                  // The three parameters keep their wire forms: a real, an unsigned (3), and a
                  // reference wrapped in tag 0 that decodes as a device object property reference.
                  const auto& p = eventParameter(v).epu.EX;
                  EXPECT_EQ(p.vendorid, 999u);
                  ASSERT_EQ(p.nparams, 3);
                  EXPECT_EQ(p.params[1].pd.uval, 3u);
                  EXPECT_EQ(p.params[2].pdtype, adtDeviceObjectPropertyReference);
                }),
      parameter("buffer ready", entypeBR, cat({ctxUnsigned(0, 100), ctxUnsigned(1, 7)}),
                [](const frVbag& v) {
                  EXPECT_EQ(eventParameter(v).epu.BR.threshold, 100);
                  EXPECT_EQ(eventParameter(v).epu.BR.previousnotcount, 7u);
                }),
      parameter("unsigned range", entypeUR, cat({ctxUnsigned(0, 5), ctxUnsigned(1, 10), ctxUnsigned(2, 20)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.UR.highLimit, 20u); }),
      parameter("access event", entypeAE, cat({wrapped(0, cat({enumerated(1), enumerated(2)})), wrapped(1, reference)}),
                [](const frVbag& v) {
                  ASSERT_EQ(eventParameter(v).epu.AE.nae, 2);
                  EXPECT_EQ(eventParameter(v).epu.AE.lae[1], 2u);
                }),
      parameter("double out of range", entypeDOOR,
                cat({ctxUnsigned(0, 5), ctxDouble(1, -1.5), ctxDouble(2, 99.25), ctxDouble(3, 0.5)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.DOOR.hilim, 99.25); }),
      parameter("signed out of range", entypeSOOR,
                cat({ctxUnsigned(0, 5), ctxSigned(1, -10), ctxSigned(2, 10), ctxUnsigned(3, 200)}),
                [](const frVbag& v) {
                  // The deadband is sent as an unsigned under tag 3 while the limits are signed,
                  // so -10 and 200 exercise both decodings.
                  EXPECT_EQ(eventParameter(v).epu.SOOR.lowlim, -10);
                  EXPECT_EQ(eventParameter(v).epu.SOOR.db, 200u);
                }),
      parameter("unsigned out of range", entypeUOOR,
                cat({ctxUnsigned(0, 5), ctxUnsigned(1, 1), ctxUnsigned(2, 9), ctxUnsigned(3, 1)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.UOOR.hilim, 9u); }),
      parameter("change of character string", entypeCOCS,
                cat({ctxUnsigned(0, 5), wrapped(1, cat({text("alarm"), text("fire")}))}),
                [](const frVbag& v) {
                  // Two strings give ncs 2, and freesp marks that the decoder allocated the string
                  // storage. Only the first string, "alarm", is checked.
                  const auto& p = eventParameter(v).epu.COCS;
                  ASSERT_EQ(p.ncs, 2);
                  EXPECT_TRUE(p.freesp);
                  EXPECT_EQ(textOf(p.sp), "alarm");
                }),
      parameter("change of status flags", entypeCOSF, cat({ctxUnsigned(0, 5), statusFlags(0xA0)}),
                [](const frVbag& v) { EXPECT_EQ(eventParameter(v).epu.COSF.selected_flags, 0xA0); }),

      fault("fault none", {0x08}, [](const frVbag& v) { EXPECT_EQ(record<frFaultParameter>(v).faulttype, ftNone); }),
      fault("fault character string", wrapped(1, wrapped(0, cat({text("open"), text("short")}))),
            [](const frVbag& v) {
              // The two strings in the inner list give nparams 2, with param.sp pointing at the
              // first one, "open".
              const frFaultParameter& f = record<frFaultParameter>(v);
              EXPECT_EQ(f.nparams, 2);
              EXPECT_TRUE(f.freeit);
              EXPECT_EQ(textOf(f.param.sp), "open");
            }),
      fault("fault extended",
            wrapped(2, cat({ctxUnsigned(0, 999), ctxUnsigned(1, 2), wrapped(2, cat({real(1.0f), wrapped(0, reference)}))})),
            [](const frVbag& v) {
              // Tag 1 carries the extended fault type (2). The trailing reference in the parameter
              // list decodes as a device object property reference.
              const frFaultParameterEx& x = *record<frFaultParameter>(v).param.fx;
              EXPECT_EQ(x.extendedFaultType, 2);
              ASSERT_EQ(x.nparams, 2);
              EXPECT_EQ(x.params[1].pdtype, adtDeviceObjectPropertyReference);
            }),
      fault("fault life safety", wrapped(3, cat({wrapped(0, cat({enumerated(1), enumerated(2)})), wrapped(1, reference)})),
            [](const frVbag& v) {
              // The second enumeration of the list under tag 0 is 2, and the reference under tag 1
              // gives the property id.
              EXPECT_EQ(record<frFaultParameter>(v).param.fs[1], 2u);
              EXPECT_EQ(record<frFaultParameter>(v).ref.propid, kPresentValue);
            }),
      fault("fault state", wrapped(4, wrapped(0, cat({ctxUnsigned(1, 1), ctxUnsigned(2, 5)}))),
            [](const frVbag& v) { EXPECT_EQ(record<frFaultParameter>(v).param.fs[1], 0x02000005u); }),
      fault("fault status flags", wrapped(5, wrapped(0, cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, kStatusFlags)}))),
            [](const frVbag& v) { EXPECT_EQ(record<frFaultParameter>(v).ref.propid, kStatusFlags); }),

      notified("notification, change of bitstring", entypeCOB, cat({{0x0A, 0x04, 0xF0}, flags}),
               [](const frVbag& v) {
                 const frEventLogNotificationDatum& n = notificationOf(v);
                 // Datum type 1 comes from logged wrapping the notification in choice 1.
                 EXPECT_EQ(record<frEventLogRecord>(v).datumtype, 1);
                 EXPECT_EQ(n.en.processid, 1u);
                 EXPECT_EQ(n.en.initdeviceinst, frObjectId(kDevice, 5));
                 EXPECT_EQ(n.en.timestamp.type, 2);
                 EXPECT_EQ(n.en.timestamp.date.month, 3);
                 EXPECT_EQ(n.en.priority, 100);
                 EXPECT_EQ(n.en.notifytype, ntAlarm);
                 EXPECT_EQ(n.en.alarmackrequired, 1);
                 EXPECT_EQ(n.en.tostate, 3);
                 // No text was passed to notification, so tag 7 is absent and no message is
                 // decoded.
                 EXPECT_EQ(n.em, nullptr) << "no message text";
                 EXPECT_EQ(n.ep.COB.usedbits, 4);
                 EXPECT_EQ(n.ep.COB.bitstring[0], 0xF0);
                 EXPECT_EQ(n.ep.COB.StatusFlags, 0x40);
               }),
      notified("notification, change of state", entypeCOS, cat({wrapped(0, ctxUnsigned(2, 5)), flags}),
               [](const frVbag& v) {
                 EXPECT_EQ(parametersOf(v).COS.propertystates, 2);
                 EXPECT_EQ(parametersOf(v).COS.newstate, 5u);
               }),
      notified("notification, change of value, bits", entypeCOV, cat({wrapped(0, {0x0A, 0x04, 0xF0}), flags}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).COV.valueorbits, 0); }),
      notified("notification, change of value", entypeCOV, cat({wrapped(0, ctxReal(1, 21.5f)), flags}),
               [](const frVbag& v) {
                 EXPECT_EQ(parametersOf(v).COV.valueorbits, 1);
                 EXPECT_EQ(parametersOf(v).COV.changedvalue, 21.5f);
               }),
      notified("notification, command failure", entypeCF, cat({wrapped(0, enumerated(1)), flags, wrapped(2, unsignedValue(0))}),
               [](const frVbag& v) {
                 EXPECT_EQ(notificationOf(v).en.eventtype, entypeCF);
                 EXPECT_EQ(parametersOf(v).CF.commandvalue, 1u);
                 // The decoder records each value's application tag: an enumerated command and an
                 // unsigned feedback.
                 EXPECT_EQ(parametersOf(v).CF.commandtag, adtEnumerated);
                 EXPECT_EQ(parametersOf(v).CF.feedbacktag, adtUnsigned);
               }),
      notified("notification, command failure of shed levels", entypeCF,
               cat({wrapped(0, ctxUnsigned(0, 50)), flags, wrapped(2, ctxReal(2, 10.0f))}),
               [](const frVbag& v) {
                 // Sent as command failure, but a context-tagged command value and feedback make
                 // the decoder report the extended CFX form.
                 EXPECT_EQ(notificationOf(v).en.eventtype, entypeCFX);
                 EXPECT_EQ(parametersOf(v).CFX.commandvalue.val.uVal, 50u);
                 EXPECT_EQ(parametersOf(v).CFX.feedback.dtype, 2);
               }),
      notified("notification, floating limit", entypeFL, cat({ctxReal(0, 21.5f), flags, ctxReal(2, 20.0f), ctxReal(3, 1.0f)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).FL.setpointvalue, 20.0f); }),
      notified("notification, out of range", entypeOOR, cat({ctxReal(0, 35.0f), flags, ctxReal(2, 1.0f), ctxReal(3, 30.0f)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).OOR.exceededlimit, 30.0f); }),
      notified("notification, complex event type", entypeCET,
               cat({ctxUnsigned(0, 85), wrapped(2, real(1.0f)), ctxUnsigned(0, 87), ctxUnsigned(1, 3), wrapped(2, null()),
                    ctxUnsigned(3, 8)}),
               [](const frVbag& v) {
                 // Two property values: 85 with no array index reads back as frNoArrayIndex, and
                 // 87 has index 3, a null value and priority 8.
                 const auto& p = parametersOf(v).CET;
                 ASSERT_EQ(p.numberpvs, 2);
                 EXPECT_EQ(p.propval[0].arrayindex, frNoArrayIndex);
                 EXPECT_EQ(p.propval[1].arrayindex, 3u);
                 EXPECT_EQ(p.propval[1].value.priority, 8);
               }),
      notified("notification, change of life safety", entypeCOLS,
               cat({ctxUnsigned(0, 1), ctxUnsigned(1, 2), flags, ctxUnsigned(3, 3)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).COLS.opexpected, 3u); }),
      notified("notification, extended", entypeEX,
               cat({ctxUnsigned(0, 999), ctxUnsigned(1, 5), wrapped(2, cat({real(1.5f), text("x")}))}),
               [](const frVbag& v) {
                 ASSERT_EQ(parametersOf(v).EX.nparams, 2);
                 EXPECT_EQ(textOf(parametersOf(v).EX.vb[1].pd.sp), "x");
               }),
      notified("notification, buffer ready", entypeBR,
               cat({wrapped(0, cat({ctxObject(0, 20, 1), ctxUnsigned(1, 131)})), ctxUnsigned(1, 10), ctxUnsigned(2, 20)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).BR.currnotification, 20u); }),
      notified("notification, unsigned range", entypeUR, cat({ctxUnsigned(0, 50), flags, ctxUnsigned(2, 40)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).UR.exceedingLimit, 40u); }),
      notified("notification, double out of range", entypeDOOR,
               cat({ctxDouble(0, 35.5), flags, ctxDouble(2, 1.0), ctxDouble(3, 30.0)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).DOOR.exceedingvalue, 35.5); }),
      notified("notification, signed out of range", entypeSOOR,
               cat({ctxSigned(0, -5), flags, ctxUnsigned(2, 200), ctxSigned(3, 0)}),
               [](const frVbag& v) {
                 EXPECT_EQ(parametersOf(v).SOOR.exceedingvalue, -5);
                 EXPECT_EQ(parametersOf(v).SOOR.deadband, 200) << "an Unsigned on the wire";
               }),
      notified("notification, unsigned out of range", entypeUOOR,
               cat({ctxUnsigned(0, 50), flags, ctxUnsigned(2, 1), ctxUnsigned(3, 40)}),
               [](const frVbag& v) { EXPECT_EQ(parametersOf(v).UOOR.exceedingvalue, 50u); }),
      notified("notification, change of character string", entypeCOCS,
               cat({asContext(0, text("fire")), flags, asContext(2, text("smoke"))}),
               [](const frVbag& v) {
                 EXPECT_EQ(textOf(parametersOf(v).COCS.cv), "fire");
                 EXPECT_EQ(textOf(parametersOf(v).COCS.av), "smoke");
               }),
      notified("notification, change of reliability", entypeCOR,
               cat({ctxUnsigned(0, 7), flags,
                    wrapped(2, cat({ctxUnsigned(0, 85), wrapped(2, real(1.0f)), ctxUnsigned(0, 78), wrapped(2, reference)}))}),
               [](const frVbag& v) {
                 // Two property values are read back: a real under property 85 and a reference
                 // under 78, the second decoded as a device object property reference.
                 const auto& p = parametersOf(v).COR;
                 ASSERT_EQ(p.npropvals, 2u);
                 EXPECT_EQ(p.propval[1].value.pdtype, adtDeviceObjectPropertyReference);
               }),
      {"acknowledgement of a proprietary event type", kEventLog, kLogBuffer, logged(wrapped(1, acknowledgement)), 1,
       [](const frVbag& v) {
         // 258 does not fit an octet, so this checks that the whole event type survives decoding.
         EXPECT_EQ(notificationOf(v).en.eventtype, 258) << "the full event type";
         EXPECT_EQ(notificationOf(v).en.notifytype, ntAck_notification);
         EXPECT_EQ(textOf(notificationOf(v).em), "acknowledged");
       },
       acknowledgement},
      {"log status and time change", kEventLog, kLogBuffer,
       cat({logged({0x0A, 0x05, 0x80}), logged(ctxReal(2, 1.5f))}), 2,
       [](const frVbag& v) {
         EXPECT_EQ(record<frEventLogRecord>(v, 0).datum.logstatus, 0x80);
         EXPECT_EQ(record<frEventLogRecord>(v, 1).datum.timechange, 1.5f);
       }},
  };
}

// Constructed rows come first, so their indexes do not change when the event rows are appended.
inline std::vector<Row> allRows() {
  std::vector<Row> rows = constructedRows();
  // The range-for keeps the temporary vector alive for the whole loop, so each row can be moved
  // out of it.
  for (Row& r : eventRows()) rows.push_back(std::move(r));
  return rows;
}

}  // namespace constructed_rows
