// The parameters of an event notification: the fixed fields, then for an
// alarm or event the notification parameters of its event type, each
// wrapped in the opening and closing tag of that type inside [12].

#include <stddef.h>
#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_tags.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/event_coders.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/record_tables.h"

namespace {

// Error word of every record built here, and of the notify-type choice, when the input doesn't fit
// the table. The event-type choice gives frErrInvalidParameterDataType instead.
constexpr dword kStructureFault = frErrInvalidTag;
using ND = frEventLogNotificationDatum;
// Offsets of the fixed fields and of the notification parameters inside the datum. Every table
// here addresses the whole frEventLogNotificationDatum, so a member of frNotificationParameters is
// written at kEp plus its own offset.
constexpr word kEn = offsetof(ND, en);
constexpr word kEp = offsetof(ND, ep);

// Turns one field table into a record the size of the datum. The notification table and each event
// type's table therefore decode into the same frEventLogNotificationDatum and share one error
// word.
template <size_t N>
constexpr frFields datum(const frField (&f)[N]) {
  return frRecordOf(f, sizeof(ND), kStructureFault);
}

// The four status flags, first in the top bit.
constexpr frBitsSpec kFlags{frNowhere, 0, 4, frErrInvalidTag};
// Status flags read from context tag 1 as the four bits of kFlags, into the one byte at `at`.
constexpr frField statusFlags(word at) { return frCtx(fkBits, 1, at, 1, fpRequired, frNowhere, &kFlags); }

// The bit count of a change-of-bitstring string goes into COB.usedbits, a word (2), with no fixed
// count (0). The string lands in the 14-octet COB.bitstring, so a longer one fails with
// frErrInvalidTag.
constexpr frBitsSpec kReferencedBits{kEp + offsetof(frNotificationParameters, COB.usedbits), 2, 0, frErrInvalidTag};
// The opening tag entypeCOB, then [0] the referenced bit string and [1] the status flags, then the
// closing tag. Each event type below is framed by its own number in the same way.
constexpr frField kChangeOfBitstring[] = {
    frOpen(entypeCOB),
    frCtx(fkBits, 0, kEp + offsetof(frNotificationParameters, COB.bitstring), 14, fpRequired, frNowhere,
          &kReferencedBits),
    statusFlags(kEp + offsetof(frNotificationParameters, COB.StatusFlags)),
    frClose(entypeCOB),
};

// The new state: its choice (tag number) and its value apart.
constexpr frField kChangeOfState[] = {
    frOpen(entypeCOS),
    frOpen(0),
    {fkPropertyState, frNoTag, fpRequired, 4, kEp + offsetof(frNotificationParameters, COS.newstate),
     kEp + offsetof(frNotificationParameters, COS.propertystates), nullptr},
    frClose(0),
    statusFlags(kEp + offsetof(frNotificationParameters, COS.StatusFlags)),
    frClose(entypeCOS),
};

// As kReferencedBits, but for the changed bit string of a change of value, counted in
// COV.usedbits.
constexpr frBitsSpec kChangedBits{kEp + offsetof(frNotificationParameters, COV.usedbits), 2, 0, frErrInvalidTag};
// Keyed by the context tag of the new value: [0] a bit string, [1] a Real.
constexpr frAlternative kNewValues[] = {
    frAltField(0, frCtx(fkBits, 0, kEp + offsetof(frNotificationParameters, COV.changedbitstring), 14, fpRequired,
                        frNowhere, &kChangedBits)),
    frAltField(1, frCtx(fkReal, 1, kEp + offsetof(frNotificationParameters, COV.changedvalue))),
};
constexpr frChoice kNewValueChoice =
    frChoiceOf(kNewValues, kEp + offsetof(frNotificationParameters, COV.valueorbits), 1, false, kStructureFault);
// Opening and closing [0] wrap the new-value choice, and the status flags follow.
constexpr frField kChangeOfValue[] = {
    frOpen(entypeCOV),
    frOpen(0),
    frOneOf(&kNewValueChoice),
    frClose(0),
    statusFlags(kEp + offsetof(frNotificationParameters, COV.StatusFlags)),
    frClose(entypeCOV),
};

// A command or feedback value: an application Unsigned or Enumerated, whose
// tag is kept beside it.
constexpr frAlternative kCommandValues[] = {
    frAltField(adtUnsigned, frApp(fkUnsigned, kEp + offsetof(frNotificationParameters, CF.commandvalue))),
    frAltField(adtEnumerated, frApp(fkEnumerated, kEp + offsetof(frNotificationParameters, CF.commandvalue))),
};
// The same two alternatives as the command value, written to CF.feedback instead.
constexpr frAlternative kFeedbackValues[] = {
    frAltField(adtUnsigned, frApp(fkUnsigned, kEp + offsetof(frNotificationParameters, CF.feedback))),
    frAltField(adtEnumerated, frApp(fkEnumerated, kEp + offsetof(frNotificationParameters, CF.feedback))),
};
// The application tag of the value picks Unsigned or Enumerated and is stored in the one-byte
// CF.commandtag. Any other tag gives frErrInvalidTag.
constexpr frChoice kCommandValueChoice =
    frChoiceOf(kCommandValues, kEp + offsetof(frNotificationParameters, CF.commandtag), 1, false, kStructureFault);
// As the command-value choice, with the tag kept in CF.feedbacktag.
constexpr frChoice kFeedbackValueChoice =
    frChoiceOf(kFeedbackValues, kEp + offsetof(frNotificationParameters, CF.feedbacktag), 1, false, kStructureFault);
// The command value sits inside [0], the status flags follow, and the feedback value sits inside
// [2]. Both values go to the CF member.
constexpr frField kCommandFailure[] = {
    frOpen(entypeCF),
    frOpen(0),
    frOneOf(&kCommandValueChoice),
    frClose(0),
    statusFlags(kEp + offsetof(frNotificationParameters, CF.StatusFlags)),
    frOpen(2),
    frOneOf(&kFeedbackValueChoice),
    frClose(2),
    frClose(entypeCF),
};
// The same frame as kCommandFailure, opening tag entypeCF included. Each value is decoded by
// frShedLevelChoice into the frShedLevel at the given CFX offset. It is taken only when
// startsShedLevelFailure accepts the octets.
constexpr frField kShedLevelFailure[] = {
    frOpen(entypeCF),
    frOpen(0),
    frOneOf(&frShedLevelChoice, kEp + offsetof(frNotificationParameters, CFX.commandvalue)),
    frClose(0),
    statusFlags(kEp + offsetof(frNotificationParameters, CFX.StatusFlags)),
    frOpen(2),
    frOneOf(&frShedLevelChoice, kEp + offsetof(frNotificationParameters, CFX.feedback)),
    frClose(2),
    frClose(entypeCF),
};

// A command failure whose command value is a shed level: a context tag
// inside opening tag 0.
bool startsShedLevelFailure(const octet* p, const octet* end) {
  // `p` is at the event type's opening tag inside [12].
  frTag t;
  // The loop steps over that tag and over the opening tag [0] of the command value, each of which
  // must have an lvt of 6.
  for (int opening = 0; opening < 2; ++opening) {
    // A tag that can't be read before `end`, or that isn't an opening tag, means the octets aren't
    // taken as a shed-level failure.
    if (!dTag(p, end, &t) || t.lvt != 6) return false;
    p += t.hdrlen;
  }
  // A shed level is a context-tagged choice, while a plain command value has an application tag.
  // So only a context tag with an lvt below 6 (neither opening nor closing) passes. For example,
  // opening [3], opening [0], context tag 0 of length 1 gives true; an application Unsigned in the
  // same place gives false.
  return dTag(p, end, &t) && t.context && t.lvt < 6;
}

// [0] reference value, [1] flags, [2] setpoint, [3] error limit; every value is a Real.
constexpr frField kFloatingLimit[] = {
    frOpen(entypeFL),
    frCtx(fkReal, 0, kEp + offsetof(frNotificationParameters, FL.refvalue)),
    statusFlags(kEp + offsetof(frNotificationParameters, FL.StatusFlags)),
    frCtx(fkReal, 2, kEp + offsetof(frNotificationParameters, FL.setpointvalue)),
    frCtx(fkReal, 3, kEp + offsetof(frNotificationParameters, FL.errorlimit)),
    frClose(entypeFL),
};

// [0] exceeding value, [1] flags, [2] deadband, [3] exceeded limit; every value is a Real.
constexpr frField kOutOfRange[] = {
    frOpen(entypeOOR),
    frCtx(fkReal, 0, kEp + offsetof(frNotificationParameters, OOR.exceedingvalue)),
    statusFlags(kEp + offsetof(frNotificationParameters, OOR.StatusFlags)),
    frCtx(fkReal, 2, kEp + offsetof(frNotificationParameters, OOR.deadband)),
    frCtx(fkReal, 3, kEp + offsetof(frNotificationParameters, OOR.exceededlimit)),
    frClose(entypeOOR),
};

// A property value: [0] property, [1] array index, opening [2], the value,
// closing [2], [3] priority (kept in the value's `priority`).
constexpr frField kPropertyValue[] = {
    frCtx(fkEnumerated, 0, offsetof(frPrimitivePropVal, propid)),
    frCtx(fkUnsigned, 1, offsetof(frPrimitivePropVal, arrayindex), 4, fpOptional),
    frOpen(2),
    {fkParameter, frNoTag, fpRequired, sizeof(frPVbag), offsetof(frPrimitivePropVal, value), frNowhere,
     &frDeviceObjPropRefFields},
    frClose(2),
    frCtx(fkUnsigned, 3, offsetof(frPrimitivePropVal, value) + offsetof(frPVbag, priority), 1, fpZero),
};
// The record of one frPrimitivePropVal. It is the element of the complex-event-type list and of
// the change-of-reliability list.
constexpr frFields kPropertyValueFields = frRecordOf(kPropertyValue, sizeof(frPrimitivePropVal), kStructureFault);

// The count is kept in the word CET.numberpvs. There is no ownership flag, so CET.propval is owned
// whenever it is set. Up to 0xFFFF entries are taken; beyond that, frErrNoMemory.
constexpr frListSpec kComplexValues{kEp + offsetof(frNotificationParameters, CET.numberpvs), 2, 0, frNowhere, 0xFFFF,
                                    frErrNoMemory, 0, &kPropertyValueFields};
// The property values follow one another directly between the type's opening and closing tags,
// with no context tag of their own.
constexpr frField kComplexEventType[] = {
    frOpen(entypeCET),
    frListOf(&kComplexValues, kEp + offsetof(frNotificationParameters, CET.propval)),
    frClose(entypeCET),
};

// The life-safety state, mode and operation expected are Enumerated values, each read into a dword
// of COLS.
constexpr frField kChangeOfLifeSafety[] = {
    frOpen(entypeCOLS),
    frCtx(fkEnumerated, 0, kEp + offsetof(frNotificationParameters, COLS.newstate)),
    frCtx(fkEnumerated, 1, kEp + offsetof(frNotificationParameters, COLS.newmode)),
    statusFlags(kEp + offsetof(frNotificationParameters, COLS.StatusFlags)),
    frCtx(fkEnumerated, 3, kEp + offsetof(frNotificationParameters, COLS.opexpected)),
    frClose(entypeCOLS),
};

// The count is kept in the word EX.nparams and ownership in the one-byte EX.freevb. At most 16
// parameters are taken; a 17th gives frErrInvalidTag, where the event-parameter list gives
// frErrNoMemory.
constexpr frListSpec kExtendedValues{kEp + offsetof(frNotificationParameters, EX.nparams), 2, 1,
                                     kEp + offsetof(frNotificationParameters, EX.freevb), 16, frErrInvalidTag, 0,
                                     &frParameterElementFields};
// [0] vendor identifier, [1] extended event type, then the parameter list inside [2].
constexpr frField kExtended[] = {
    frOpen(entypeEX),
    frCtx(fkUnsigned, 0, kEp + offsetof(frNotificationParameters, EX.vendorid)),
    frCtx(fkUnsigned, 1, kEp + offsetof(frNotificationParameters, EX.extendedEventType)),
    frListOf(&kExtendedValues, kEp + offsetof(frNotificationParameters, EX.vb), 2),
    frClose(entypeEX),
};

// [0] wraps the buffer property reference, followed by [1] the previous and [2] the current
// notification counts.
constexpr frField kBufferReady[] = {
    frOpen(entypeBR),
    frNested(&frDeviceObjPropRefFields, kEp + offsetof(frNotificationParameters, BR.buffprop), 0),
    frCtx(fkUnsigned, 1, kEp + offsetof(frNotificationParameters, BR.prevnotification)),
    frCtx(fkUnsigned, 2, kEp + offsetof(frNotificationParameters, BR.currnotification)),
    frClose(entypeBR),
};

// [0] exceeding value, [1] flags, [2] exceeding limit; the values are Unsigned dwords.
constexpr frField kUnsignedRange[] = {
    frOpen(entypeUR),
    frCtx(fkUnsigned, 0, kEp + offsetof(frNotificationParameters, UR.exceedingValue)),
    statusFlags(kEp + offsetof(frNotificationParameters, UR.statusFlags)),
    frCtx(fkUnsigned, 2, kEp + offsetof(frNotificationParameters, UR.exceedingLimit)),
    frClose(entypeUR),
};

// The Doubles are read with a size of 8 into the DOOR members.
constexpr frField kDoubleOutOfRange[] = {
    frOpen(entypeDOOR),
    frCtx(fkDouble, 0, kEp + offsetof(frNotificationParameters, DOOR.exceedingvalue), 8),
    statusFlags(kEp + offsetof(frNotificationParameters, DOOR.StatusFlags)),
    frCtx(fkDouble, 2, kEp + offsetof(frNotificationParameters, DOOR.deadband), 8),
    frCtx(fkDouble, 3, kEp + offsetof(frNotificationParameters, DOOR.exceededlimit), 8),
    frClose(entypeDOOR),
};

// The deadband is an Unsigned on the wire, whatever the signedness of the
// limits.
constexpr frField kSignedOutOfRange[] = {
    frOpen(entypeSOOR),
    frCtx(fkSigned, 0, kEp + offsetof(frNotificationParameters, SOOR.exceedingvalue)),
    statusFlags(kEp + offsetof(frNotificationParameters, SOOR.StatusFlags)),
    frCtx(fkUnsigned, 2, kEp + offsetof(frNotificationParameters, SOOR.deadband)),
    frCtx(fkSigned, 3, kEp + offsetof(frNotificationParameters, SOOR.exceededlimit)),
    frClose(entypeSOOR),
};

// All three values are Unsigned dwords.
constexpr frField kUnsignedOutOfRange[] = {
    frOpen(entypeUOOR),
    frCtx(fkUnsigned, 0, kEp + offsetof(frNotificationParameters, UOOR.exceedingvalue)),
    statusFlags(kEp + offsetof(frNotificationParameters, UOOR.StatusFlags)),
    frCtx(fkUnsigned, 2, kEp + offsetof(frNotificationParameters, UOOR.deadband)),
    frCtx(fkUnsigned, 3, kEp + offsetof(frNotificationParameters, UOOR.exceededlimit)),
    frClose(entypeUOOR),
};

// Each string is decoded into a block of its own. Its pointer (sizeof(void*)) is stored with its
// ownership flag, freecv or freeav.
constexpr frField kChangeOfCharacterString[] = {
    frOpen(entypeCOCS),
    frCtx(fkString, 0, kEp + offsetof(frNotificationParameters, COCS.cv), sizeof(void*), fpRequired,
          kEp + offsetof(frNotificationParameters, COCS.freecv)),
    statusFlags(kEp + offsetof(frNotificationParameters, COCS.StatusFlags)),
    frCtx(fkString, 2, kEp + offsetof(frNotificationParameters, COCS.av), sizeof(void*), fpRequired,
          kEp + offsetof(frNotificationParameters, COCS.freeav)),
    frClose(entypeCOCS),
};

// At most four property values, held in the record.
constexpr frListSpec kReliabilityValues{kEp + offsetof(frNotificationParameters, COR.npropvals), 4, 0, frNowhere, 4,
                                        frErrInvalidTag, 4, &kPropertyValueFields};
// [0] reliability, [1] flags, then up to four property values inside [2]. They are held in
// COR.propval and counted in the dword COR.npropvals; a fifth gives frErrInvalidTag.
constexpr frField kChangeOfReliability[] = {
    frOpen(entypeCOR),
    frCtx(fkEnumerated, 0, kEp + offsetof(frNotificationParameters, COR.reliability)),
    statusFlags(kEp + offsetof(frNotificationParameters, COR.StatusFlags)),
    frListOf(&kReliabilityValues, kEp + offsetof(frNotificationParameters, COR.propval), 2),
    frClose(entypeCOR),
};

// One record per event-type table. kEventTypes refers to these by index, so the two arrays must
// change together.
constexpr frFields kTypes[] = {
    datum(kChangeOfBitstring), datum(kChangeOfState),     datum(kChangeOfValue),       datum(kShedLevelFailure),
    datum(kCommandFailure),    datum(kFloatingLimit),     datum(kOutOfRange),          datum(kComplexEventType),
    datum(kChangeOfLifeSafety), datum(kExtended),         datum(kBufferReady),         datum(kUnsignedRange),
    datum(kDoubleOutOfRange),  datum(kSignedOutOfRange),  datum(kUnsignedOutOfRange),  datum(kChangeOfCharacterString),
    datum(kChangeOfReliability),
};
// Chosen by the event type decoded before; a command failure of shed levels
// is told apart by its octets and named entypeCFX.
constexpr frAlternative kEventTypes[] = {
    frAlt(entypeCOB, &kTypes[0]),
    frAlt(entypeCOS, &kTypes[1]),
    frAlt(entypeCOV, &kTypes[2]),
    frAlt(entypeCFX, &kTypes[3], startsShedLevelFailure, entypeCF),
    frAlt(entypeCF, &kTypes[4]),
    frAlt(entypeFL, &kTypes[5]),
    frAlt(entypeOOR, &kTypes[6]),
    frAlt(entypeCET, &kTypes[7]),
    frAlt(entypeCOLS, &kTypes[8]),
    frAlt(entypeEX, &kTypes[9]),
    frAlt(entypeBR, &kTypes[10]),
    frAlt(entypeUR, &kTypes[11]),
    frAlt(entypeDOOR, &kTypes[12]),
    frAlt(entypeSOOR, &kTypes[13]),
    frAlt(entypeUOOR, &kTypes[14]),
    frAlt(entypeCOCS, &kTypes[15]),
    frAlt(entypeCOR, &kTypes[16]),
};
// The event type was already decoded from [6] into the word eventtype, so it selects the
// alternative rather than a tag read here. For type 3, the entypeCFX entry is listed before
// entypeCF so that its octet test runs first; when it succeeds, eventtype becomes entypeCFX. A
// type without an entry gives frErrInvalidParameterDataType.
constexpr frChoice kEventTypeChoice = frChoiceOf(kEventTypes, kEn + offsetof(frEventNotification, eventtype), 2, true,
                                                 frErrInvalidParameterDataType);

// An alarm or event: ack-required, from-state, to-state and the event
// values; an acknowledgement: the to-state alone.
constexpr frField kAlarmOrEvent[] = {
    frCtx(fkBoolean, 9, kEn + offsetof(frEventNotification, alarmackrequired), 1),
    frCtx(fkEnumerated, 10, kEn + offsetof(frEventNotification, fromstate), 2),
    frCtx(fkEnumerated, 11, kEn + offsetof(frEventNotification, tostate), 2),
    frOpen(12),
    frOneOf(&kEventTypeChoice),
    frClose(12),
};
// Shared by alarms and events, which carry the same fields.
constexpr frFields kAlarmOrEventFields = datum(kAlarmOrEvent);
// Keyed by the notify type read from [8]. An acknowledgement carries only the to-state, so it has
// no event values.
constexpr frAlternative kNotifyTypes[] = {
    frAlt(ntAlarm, &kAlarmOrEventFields),
    frAlt(ntEvent, &kAlarmOrEventFields),
    frAltField(ntAck_notification, frCtx(fkEnumerated, 11, kEn + offsetof(frEventNotification, tostate), 2)),
};
// Selected by notifytype, a byte decoded before. A value other than the three gives
// frErrInvalidTag.
constexpr frChoice kNotifyTypeChoice =
    frChoiceOf(kNotifyTypes, kEn + offsetof(frEventNotification, notifytype), 1, true, kStructureFault);

// The fields in wire order. The message text [7] may be absent, leaving em null, and its block is
// owned as `freestring` says. The notify-type choice depends on [8] just before it.
constexpr frField kNotification[] = {
    frCtx(fkUnsigned, 0, kEn + offsetof(frEventNotification, processid)),
    frCtx(fkObjectId, 1, kEn + offsetof(frEventNotification, initdeviceinst)),
    frCtx(fkObjectId, 2, kEn + offsetof(frEventNotification, objid)),
    frOpen(3),
    frOneOf(&frNotificationTimeStampChoice, kEn + offsetof(frEventNotification, timestamp)),
    frClose(3),
    frCtx(fkUnsigned, 4, kEn + offsetof(frEventNotification, notificationclass)),
    frCtx(fkUnsigned, 5, kEn + offsetof(frEventNotification, priority), 1),
    frCtx(fkEnumerated, 6, kEn + offsetof(frEventNotification, eventtype), 2, fpRequired, frNowhere, &kEventTypeChoice),
    frCtx(fkString, 7, offsetof(ND, em), sizeof(void*), fpZero, offsetof(ND, freestring)),
    frCtx(fkEnumerated, 8, kEn + offsetof(frEventNotification, notifytype), 1),
    frOneOf(&kNotifyTypeChoice),
};

}  // namespace

extern "C" {

// Exported so that an event-log record decodes its notification datum with the same table
// (event_log_records.cpp points its block at it).
constexpr frFields frNotificationFields = datum(kNotification);

// Decodes into a local datum, then splits it: the fixed fields go to `ep`, the parameters to `np`,
// and the text is copied into the caller's `mp`.
dword dEventNotification(octet** op, const octet* end, frEventNotification* ep, frNotificationParameters* np,
                         frString* mp) {
  ND d;
  // frDecodeRecord moves the cursor on success, so the start is kept to put it back if the text is
  // refused.
  octet* start = *op;
  dword r = frDecodeRecord(op, end, &d, &frNotificationFields);
  // On failure the decoder has already left the cursor where it was and released what it gathered.
  if (r) return r;
  // Read before `mp` is written, since on entry its `len` is the capacity, not a length.
  dword capacity = mp->len;
  // For example, with a capacity of 10, a text of 10 octets fits. A text of 12 releases the whole
  // datum, parameters included, restores the cursor and returns frErrNoMemory.
  if (d.em && d.em->len > capacity) {
    frReleaseRecord(&d, &frNotificationFields);
    *op = start;
    return frErrNoMemory;
  }
  if (d.em) {
    // Copies the header and the text octets as one run, so `mp` has to offer `capacity` octets
    // after its header.
    memcpy(mp, d.em, sizeof(frString) + d.em->len);
  } else {
    // A length of 0 tells the caller there was no text.
    mp->len = 0;
  }
  // Only the text block is released here, since its contents are already copied. The parameter
  // blocks stay, because `np` receives their pointers next.
  if (d.freestring) fruFree(d.em);
  *ep = d.en;
  *np = d.ep;
  // From here the caller owns the blocks in `np` and releases them with
  // frReleaseNotificationParameters and the same `ep`.
  return 0;
}

// Rebuilds a datum so the table can find the member through eventtype and notifytype. `ep` must be
// the notification the parameters were decoded with.
void frReleaseNotificationParameters(const frEventNotification* ep, frNotificationParameters* np) {
  // Zeroed first, so em is null and freestring is clear, and the release leaves any message text
  // alone.
  ND d{};
  d.en = *ep;
  d.ep = *np;
  // The member is copied back afterwards, so the caller sees its pointers and flags as the release
  // left them.
  frReleaseRecord(&d, &frNotificationFields);
  *np = d.ep;
}
}
