#pragma once

#include "bacnet/stack/record_types.h"
#include "bacnet/stack/value_coders.h"

// The coders of the constructed datatypes that dANY, EncodePropertyValue and
// dFreeANY reach through the datatype table (value_coders.h), and the
// dedicated coders that other parts of the stack call by name. Records as in
// record_types.h.
//
// Decoders follow codec_tags.h: nothing at or past `end` is read, the record
// is zero-filled first, on success the cursor is left after what was read,
// on failure it is not moved and whatever the record got is released. They
// return 0 or an error word: frErrInvalidDataType for a type fault (a field
// missing or of another type where the datatype says so), frErrInvalidTag
// for a structure fault, a malformed primitive, a missing closing tag and a
// value wider than its field, frErrNoMemory for exhausted memory and the
// limits below, frErrValueOutOfRange for a week-n-day out of range.
//
// Limits: 32 property references per read-access list, 1023 time
// values per special event, a log-multiple Bit String of 4 octets (beyond,
// frErrNoMemory); 232 key identifiers per key set (frErrNoMemory); 2 key
// sets, 255 datums per log-multiple record (beyond, frErrInvalidTag); a MAC
// address keeps its first 8 octets, and `noctets` the length received.
//
// Encoders write without bounds (the caller sizes the output: a calendar
// entry takes at most 12 octets, a lighting command 32, a time value 14 plus
// its value) and never free what they encode.

extern "C" {

dword DecodeCalendarEntry(octet** np, const octet* end, frCalendarEntry* cal);
// Null for an entry type other than 0, 1 and 2.
octet* EncodeCalendarEntry(octet* op, const frCalendarEntry* cal);

// An application Time and one primitive (whose errors pass through); a time
// value that does not begin with an application Time is frErrInvalidDataType.
dword DecodeTimeValue(octet** np, const octet* end, frTimeValue* tv);
// Null when the value has no primitive encoding.
octet* EncodeTimeValue(octet* op, const frTimeValue* tv);

// One special event; its time values in a block of their own.
dword DecodeSpecialEventList(octet** np, const octet* end, frSpecialEvent* se);

// [0] operation, then the optional fields, each with its include flag.
dword DecodeLightingCommand(octet** np, const octet* end, frLightingCommand* lc);
// `tag` is the number of an enclosing context tag shifted left 4 (the
// command is wrapped in opening tag `tag` + 0x0E and closing tag `tag` +
// 0x0F), or 255 for none.
octet* EncodeLightingCommand(octet* pp, const frLightingCommand* lc, byte tag);

dword DecodeLogRecord(octet** np, const octet* end, frLogRecord* lr);
dword DecodeLogMultipleRecord(octet** np, const octet* end, frLogMultipleRecord* lr);

extern const frValueCoder frRecipientAddrCoder;
extern const frValueCoder frCalendarEntryCoder;
extern const frValueCoder frObjPropRefCoder;
extern const frValueCoder frVTSessionCoder;
extern const frValueCoder frDestinationCoder;
extern const frValueCoder frSessionKeyCoder;
extern const frValueCoder frReadAccessSpecCoder;
extern const frValueCoder frDailyScheduleCoder;
extern const frValueCoder frSpecialEventCoder;
extern const frValueCoder frDeviceObjRefCoder;
extern const frValueCoder frDeviceObjPropRefCoder;
extern const frValueCoder frDateRangeCoder;
extern const frValueCoder frDateTimeCoder;
extern const frValueCoder frTimeStampCoder;
extern const frValueCoder frSetpointReferenceCoder;
extern const frValueCoder frActionCoder;
extern const frValueCoder frReadAccessResultCoder;
extern const frValueCoder frCOVSubscriptionCoder;
extern const frValueCoder frLogRecordCoder;
extern const frValueCoder frAccumulatorRecordCoder;
extern const frValueCoder frScaleCoder;
extern const frValueCoder frPrescaleCoder;
extern const frValueCoder frShedLevelCoder;
extern const frValueCoder frLogMultipleRecordCoder;
extern const frValueCoder frAuthenticationPolicyCoder;
extern const frValueCoder frAccessRuleCoder;
extern const frValueCoder frAssignedAccessRightsCoder;
extern const frValueCoder frAuthenticationFactorCoder;
extern const frValueCoder frAuthenticationFactorFormatCoder;
extern const frValueCoder frCredentialAuthenticationFactorCoder;
extern const frValueCoder frPropertyAccessResultCoder;
extern const frValueCoder frNetworkSecurityPolicyCoder;
extern const frValueCoder frSecurityKeySetCoder;
extern const frValueCoder frProcessIdSelectionCoder;
extern const frValueCoder frEventNotificationSubscriptionCoder;
extern const frValueCoder frPortPermissionCoder;
extern const frValueCoder frLightingCommandCoder;
extern const frValueCoder frChannelValueCoder;
}
