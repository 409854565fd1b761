// The records of an event log: a time stamp and a log status, a
// notification or a time change.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/event_coders.h"
#include "bacnet/stack/record_tables.h"

namespace {

constexpr dword kStructureFault = frErrInvalidTag;
using ER = frEventLogRecord;

// The log status: three bits (log disabled, buffer purged, log interrupted).
constexpr frBitsSpec kLogStatus{frNowhere, 0, 3, frErrInvalidTag};
constexpr frField kNotification[] = {
    frOpen(1),
    frBlockOf(&frNotificationFields, offsetof(ER, datum.notification), offsetof(ER, freenotification)),
    frClose(1),
};
constexpr frFields kNotificationDatumFields = frRecordOf(kNotification, sizeof(ER), kStructureFault);
constexpr frAlternative kDatums[] = {
    frAltField(0, frCtx(fkBits, 0, offsetof(ER, datum.logstatus), 1, fpRequired, frNowhere, &kLogStatus)),
    frAlt(1, &kNotificationDatumFields),
    frAltField(2, frCtx(fkReal, 2, offsetof(ER, datum.timechange))),
};
constexpr frChoice kDatumChoice = frChoiceOf(kDatums, offsetof(ER, datumtype), 1, false, kStructureFault);
constexpr frField kEventLogRecord[] = {
    frOpen(0),
    frNested(&frDateTimeFields, offsetof(ER, timestamp)),
    frClose(0),
    frOpen(1),
    frOneOf(&kDatumChoice),
    frClose(1),
};
constexpr frFields kEventLogRecordFields = frRecordOf(kEventLogRecord, sizeof(ER), kStructureFault);

}  // namespace

extern "C" {

dword DecodeEventLogRecord(octet** np, const octet* end, frEventLogRecord* er) {
  return frDecodeRecord(np, end, er, &kEventLogRecordFields);
}

constinit const frValueCoder frEventLogRecordCoder = frRecordCoder<&kEventLogRecordFields>();
}
