// The records of an accumulator: the scale and prescale of its count, and the
// record of a value before and after a change.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/record_tables.h"

namespace {

// This is the error code given to the scale choice and to each of the three records below.
constexpr dword kTypeFault = frErrInvalidDataType;

// A scale is one of two alternatives: a Real under context tag 0, stored in fVal, or a signed
// Integer under context tag 1, stored in intVal.
constexpr frAlternative kScales[] = {
    frAltField(adtReal, frCtx(fkReal, 0, offsetof(frScale, fVal))),
    frAltField(adtInteger, frCtx(fkSigned, 1, offsetof(frScale, intVal))),
};
// The datatype of the alternative that was taken is kept in frScale's dtype field.
constexpr frChoice kScaleChoice = frChoiceOf(kScales, offsetof(frScale, dtype), 1, false, kTypeFault);
constexpr frField kScale[] = {frOneOf(&kScaleChoice)};
constexpr frFields kScaleFields = frRecordOf(kScale, sizeof(frScale), kTypeFault);

// The multiplier (context tag 0) comes before moduloDivide (tag 1).
constexpr frField kPrescale[] = {
    frCtx(fkUnsigned, 0, offsetof(frPrescale, multiplier)),
    frCtx(fkUnsigned, 1, offsetof(frPrescale, moduloDivide)),
};
constexpr frFields kPrescaleFields = frRecordOf(kPrescale, sizeof(frPrescale), kTypeFault);

// The timestamp is a nested date-time between opening and closing tag 0. It is followed by the
// present value (tag 1), the accumulated value (tag 2) and the status as an Enumerated (tag 3).
constexpr frField kAccumulatorRecord[] = {
    frOpen(0),
    frNested(&frDateTimeFields, offsetof(frAccumulatorRecord, timestamp)),
    frClose(0),
    frCtx(fkUnsigned, 1, offsetof(frAccumulatorRecord, presentValue)),
    frCtx(fkUnsigned, 2, offsetof(frAccumulatorRecord, accumulatedValue)),
    frCtx(fkEnumerated, 3, offsetof(frAccumulatorRecord, accumulatorStatus)),
};
constexpr frFields kAccumulatorRecordFields =
    frRecordOf(kAccumulatorRecord, sizeof(frAccumulatorRecord), kTypeFault);

}  // namespace

extern "C" {
// Each coder is built at compile time from its record table and exported with C linkage.
constinit const frValueCoder frScaleCoder = frRecordCoder<&kScaleFields>();
constinit const frValueCoder frPrescaleCoder = frRecordCoder<&kPrescaleFields>();
constinit const frValueCoder frAccumulatorRecordCoder = frRecordCoder<&kAccumulatorRecordFields>();
}
