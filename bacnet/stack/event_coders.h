#pragma once

#include "bacnet/stack/event_records.h"
#include "bacnet/stack/value_coders.h"

// The coders of the event-related datatypes (records in event_records.h):
// event parameters, fault parameters, event notifications and event-log
// records. dANY, EncodePropertyValue and dFreeANY reach them through the
// datatype table (value_coders.h): a container of adtEventParameter points to
// one frEventParameter (`narray` 0), one of adtFaultParam to one
// frFaultParameter (`narray` 1), one of adtEventLogRecord to its records.
//
// Decoders follow codec_tags.h and constructed_coders.h: nothing at or past
// `end` is read, on success the cursor is left after what was read, on
// failure it is not moved and whatever was gathered is released. Error
// words: frErrInvalidTag for a structure fault, an event-parameter type
// without a rule, a value wider than its field (a time delay, a threshold,
// an event type or a state) and the limits below; frErrNoMemory for
// exhausted memory and more than 16 parameters of an extended event
// parameter; frErrInvalidParameterDataType for a notification of an event
// type without a rule (7, 12, 13, 18 and above 19, proprietary types
// included) or a time stamp of another choice; frErrInvalidDataType for a
// fault type other than 0 to 5.
//
// Limits: 16 parameters of an extended notification or fault, 4 property
// values of a change-of-reliability notification, 14 octets of a
// change-of-bitstring or change-of-value bit string, 255 entries of a fault
// parameter list (beyond each, frErrInvalidTag).
//
// The encoders write every event type and fault type above, and the records
// of an event log, notifications included; they never free what they
// encode.

extern "C" {

// One event parameter, from the opening tag of its event type.
dword DecodeEventParameter(octet** np, const octet* end, frEventParameter* ep);

// The parameters of an event notification, [0] process identifier to the
// event values: the fixed ones into `ep`, the notification parameters into
// `np` (their blocks become the caller's: frReleaseNotificationParameters
// releases them), the message text into `mp`, whose `len` the caller sets to
// its capacity beforehand (`len` is 0 afterwards when there was no text). A
// text longer than that capacity is refused with frErrNoMemory.
dword dEventNotification(octet** op, const octet* end, frEventNotification* ep, frNotificationParameters* np,
                         frString* mp);
void frReleaseNotificationParameters(const frEventNotification* ep, frNotificationParameters* np);

// One event-log record: a log status, a notification (its message text in a
// block of the text's own length) or a time change.
dword DecodeEventLogRecord(octet** np, const octet* end, frEventLogRecord* er);

extern const frValueCoder frEventParameterCoder;
extern const frValueCoder frFaultParameterCoder;
extern const frValueCoder frEventLogRecordCoder;
}
