// Log records of a trend log and of a trend log multiple.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/record_tables.h"

namespace {

// Every malformed tag or structure in a log record is reported as frErrInvalidTag.
constexpr dword kStructureFault = frErrInvalidTag;

// The datum of a log record, by its context tag: each primitive is held as
// the application datatype it stands for.
constexpr word kDatum = offsetof(frLogRecord, datum);
// A failure datum is an error bracketed by tags [8]; the error goes into the datum's `pd`, and its
// kind is recorded in `pdtype`.
constexpr frField kFailure[] = {
    frOpen(8),
    frErrorAt(kDatum + offsetof(frPVbag, pd), kDatum + offsetof(frPVbag, pdtype)),
    frClose(8),
};
constexpr frFields kFailureFields = frRecordOf(kFailure, sizeof(frLogRecord), kStructureFault);
// Alternatives are chosen by context tag 0 to 9, and each primitive is stored as the application
// datatype it stands for. Tags 0 and 6 are both bit strings and tags 2 and 9 are both reals, so
// only `datumtype` tells them apart.
constexpr frAlternative kLogDatums[] = {
    frAltField(0, frCtx(fkTyped, 0, kDatum, adtBitString)),  // log status
    frAltField(1, frCtx(fkTyped, 1, kDatum, adtBoolean)),
    frAltField(2, frCtx(fkTyped, 2, kDatum, adtReal)),
    frAltField(3, frCtx(fkTyped, 3, kDatum, adtEnumerated)),
    frAltField(4, frCtx(fkTyped, 4, kDatum, adtUnsigned)),
    frAltField(5, frCtx(fkTyped, 5, kDatum, adtInteger)),
    frAltField(6, frCtx(fkTyped, 6, kDatum, adtBitString)),
    frAltField(7, frCtx(fkTyped, 7, kDatum, adtNull)),
    frAlt(8, &kFailureFields),
    frAltField(9, frCtx(fkTyped, 9, kDatum, adtReal)),  // time change
};
constexpr frChoice kLogDatumChoice =
    frChoiceOf(kLogDatums, offsetof(frLogRecord, datumtype), 1, false, kStructureFault);

// The four status flags; absent, `status` is 255.
constexpr frBitsSpec kStatusFlags{frNowhere, 0, 4, frErrInvalidTag};
// Timestamp inside [0], datum inside [1], then optional status flags at [2].
constexpr frField kLogRecord[] = {
    frOpen(0),
    frNested(&frDateTimeFields, offsetof(frLogRecord, timestamp)),
    frClose(0),
    frOpen(1),
    frOneOf(&kLogDatumChoice),
    frClose(1),
    frCtx(fkBits, 2, offsetof(frLogRecord, status), 1, fpOptional, frNowhere, &kStatusFlags),
};
constexpr frFields kLogRecordFields = frRecordOf(kLogRecord, sizeof(frLogRecord), kStructureFault);

// A datum of a log-multiple record, by its context tag, in 32 bits.
constexpr word kValue = offsetof(frLogMultipleDatum, datum);
// A bit-string datum records its used bits at `usedbits`, unlike the status flags, which keep none
// (frNowhere).
constexpr frBitsSpec kDatumBits{offsetof(frLogMultipleDatum, usedbits), 1, 0, frErrNoMemory};
// Unlike tag 8 above, this failure is written only at kValue, with no type offset.
constexpr frField kMultiFailure[] = {frOpen(7), frErrorAt(kValue), frClose(7)};
constexpr frFields kMultiFailureFields = frRecordOf(kMultiFailure, sizeof(frLogMultipleDatum), kStructureFault);
// Every datum shares one 32-bit slot at `datum`; the boolean is given four octets of it and the
// null none.
constexpr frAlternative kMultiDatums[] = {
    frAltField(0, frCtx(fkBoolean, 0, kValue, 4)),
    frAltField(1, frCtx(fkReal, 1, kValue)),
    frAltField(2, frCtx(fkEnumerated, 2, kValue)),
    frAltField(3, frCtx(fkUnsigned, 3, kValue)),
    frAltField(4, frCtx(fkSigned, 4, kValue)),
    frAltField(5, frCtx(fkBits, 5, kValue, 4, fpRequired, frNowhere, &kDatumBits)),
    frAltField(6, frCtx(fkNull, 6, kValue, 0)),
    frAlt(7, &kMultiFailureFields),
};
constexpr frChoice kMultiDatumChoice =
    frChoiceOf(kMultiDatums, offsetof(frLogMultipleDatum, datumtype), 1, false, kStructureFault);
constexpr frField kMultiDatum[] = {frOneOf(&kMultiDatumChoice)};
constexpr frFields kMultiDatumFields = frRecordOf(kMultiDatum, sizeof(frLogMultipleDatum), kStructureFault);

// The log data: [0] the log status (3 bits), opening [1] the datums closing
// [1], or [2] a time change.
constexpr frBitsSpec kLogStatusBits{frNowhere, 0, 3, frErrInvalidTag};
// The datums of the [1] alternative: count in `ndatum`, ownership in `freedatum`, elements stored
// at `ld`.
constexpr frListSpec kDatumList{offsetof(frLogMultipleData, ndatum), 1, 1, offsetof(frLogMultipleData, freedatum),
                                  255, frErrInvalidTag, 0, &kMultiDatumFields};
constexpr frAlternative kLogData[] = {
    frAltField(0, frCtx(fkBits, 0, offsetof(frLogMultipleData, logstatus), 1, fpRequired, frNowhere, &kLogStatusBits)),
    frAltField(1, frListOf(&kDatumList, offsetof(frLogMultipleData, ld), 1)),
    frAltField(2, frCtx(fkReal, 2, offsetof(frLogMultipleData, timechange))),
};
// The chosen tag, 0, 1 or 2, is kept in `logtype`.
constexpr frChoice kLogDataChoice = frChoiceOf(kLogData, offsetof(frLogMultipleData, logtype), 1, false, kStructureFault);
// Timestamp inside [0], and the log-data choice, stored at `logdata`, inside [1].
constexpr frField kLogMultipleRecord[] = {
    frOpen(0),
    frNested(&frDateTimeFields, offsetof(frLogMultipleRecord, timestamp)),
    frClose(0),
    frOpen(1),
    frOneOf(&kLogDataChoice, offsetof(frLogMultipleRecord, logdata)),
    frClose(1),
};
constexpr frFields kLogMultipleRecordFields =
    frRecordOf(kLogMultipleRecord, sizeof(frLogMultipleRecord), kStructureFault);

}  // namespace

extern "C" {

// Passes np, end and the record straight to frDecodeRecord with the trend-log table and returns
// its result code.
dword DecodeLogRecord(octet** np, const octet* end, frLogRecord* lr) {
  return frDecodeRecord(np, end, lr, &kLogRecordFields);
}

// The same as above, with the trend-log-multiple table.
dword DecodeLogMultipleRecord(octet** np, const octet* end, frLogMultipleRecord* lr) {
  return frDecodeRecord(np, end, lr, &kLogMultipleRecordFields);
}

// Both coders are built by static initialisation from the same tables the decoders use, so
// decoding and coding share one layout.
constinit const frValueCoder frLogRecordCoder = frRecordCoder<&kLogRecordFields>();
constinit const frValueCoder frLogMultipleRecordCoder = frRecordCoder<&kLogMultipleRecordFields>();
}
