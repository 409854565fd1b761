// The event parameters of an event enrollment: one alternative per event
// type, each wrapped in the opening and closing tag of its type.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/event_coders.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/record_tables.h"

namespace {

// Error word of every record here. It is also what an event type without an alternative gives.
constexpr dword kStructureFault = frErrInvalidTag;
using EP = frEventParameter;

// The elements of the lists: bit strings (any primitive), Enumerated values,
// property states and extended parameters.
constexpr frField kPrimitive[] = {frApp(fkPrimitive, 0, sizeof(frPVbag))};
// An application Enumerated read into a dword element, the element of the life-safety and
// access-event lists.
constexpr frField kEnumerated[] = {frApp(fkEnumerated, 0)};
// A property state, whose context tag picks its choice, stored in the packed dword of
// event_records.h.
constexpr frField kPropertyState[] = {{fkPropertyState, frNoTag, fpRequired, 4, 0, frNowhere, nullptr}};
// A whole frPVbag per element, with frDeviceObjPropRefFields handed to the parameter decoder.
constexpr frField kParameter[] = {{fkParameter, 0, fpRequired, sizeof(frPVbag), 0, frNowhere, &frDeviceObjPropRefFields}};
// The record of one bit string of the change-of-bitstring list: any application primitive, in a
// frPVbag.
constexpr frFields kPrimitiveFields = frRecordOf(kPrimitive, sizeof(frPVbag), kStructureFault);

}  // namespace

extern "C" {
// Exported; the parameter element is also the element of an extended notification's list.
constexpr frFields frEnumeratedElementFields = frRecordOf(kEnumerated, sizeof(dword), kStructureFault);
constexpr frFields frPropertyStateElementFields = frRecordOf(kPropertyState, sizeof(dword), kStructureFault);
constexpr frFields frParameterElementFields = frRecordOf(kParameter, sizeof(frPVbag), kStructureFault);
}

namespace {

// The count is kept in the word COB.nbs and ownership in the one-byte COB.freeit. Up to 0xFFFF bit
// strings are taken; beyond that, frErrNoMemory. The list specs below follow the same pattern with
// their own members.
constexpr frListSpec kBitStrings{offsetof(EP, epu.COB.nbs), 2, 1, offsetof(EP, epu.COB.freeit), 0xFFFF, frErrNoMemory,
                                 0, &kPrimitiveFields};
// [0] time delay, [1] bitmask kept as a typed Bit String, then the list of bit strings inside [2].
constexpr frField kChangeOfBitstring[] = {
    frOpen(entypeCOB),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COB.timedelay)),
    frCtx(fkTyped, 1, offsetof(EP, epu.COB.bitmask), adtBitString),
    frListOf(&kBitStrings, offsetof(EP, epu.COB.bs), 2),
    frClose(entypeCOB),
};

constexpr frListSpec kStates{offsetof(EP, epu.COS.ns), 2, 1, offsetof(EP, epu.COS.freeit), 0xFFFF, frErrNoMemory,
                             0, &frPropertyStateElementFields};
// The property states come inside [1], after the [0] time delay.
constexpr frField kChangeOfState[] = {
    frOpen(entypeCOS),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COS.timedelay)),
    frListOf(&kStates, offsetof(EP, epu.COS.ls), 1),
    frClose(entypeCOS),
};

// The COV criteria: [0] a bitmask or [1] a referenced-property increment.
constexpr frAlternative kCriteria[] = {
    frAltField(0, frCtx(fkTyped, 0, offsetof(EP, epu.COV.covcrit), adtBitString)),
    frAltField(1, frCtx(fkTyped, 1, offsetof(EP, epu.COV.covcrit), adtReal)),
};
// The context tag (0 or 1) picks the alternative and is stored in the one-byte crtype. Both
// alternatives write covcrit, typed as Bit String or Real, so the frPVbag also records which.
constexpr frChoice kCriteriaChoice = frChoiceOf(kCriteria, offsetof(EP, epu.COV.crtype), 1, false, kStructureFault);
// The criteria choice sits between opening and closing [1].
constexpr frField kChangeOfValue[] = {
    frOpen(entypeCOV),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COV.timedelay)),
    frOpen(1),
    frOneOf(&kCriteriaChoice),
    frClose(1),
    frClose(entypeCOV),
};

// The feedback property reference is nested inside [1].
constexpr frField kCommandFailure[] = {
    frOpen(entypeCF),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.CF.timedelay)),
    frNested(&frDeviceObjPropRefFields, offsetof(EP, epu.CF.fb), 1),
    frClose(entypeCF),
};

// The setpoint reference is inside [1], followed by three Reals, [2] to [4].
constexpr frField kFloatingLimit[] = {
    frOpen(entypeFL),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.FL.timedelay)),
    frNested(&frDeviceObjPropRefFields, offsetof(EP, epu.FL.sp), 1),
    frCtx(fkReal, 2, offsetof(EP, epu.FL.lowlim)),
    frCtx(fkReal, 3, offsetof(EP, epu.FL.hilim)),
    frCtx(fkReal, 4, offsetof(EP, epu.FL.db)),
    frClose(entypeFL),
};

// Low limit, high limit and deadband as Reals, [1] to [3].
constexpr frField kOutOfRange[] = {
    frOpen(entypeOOR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.OOR.timedelay)),
    frCtx(fkReal, 1, offsetof(EP, epu.OOR.lowlim)),
    frCtx(fkReal, 2, offsetof(EP, epu.OOR.hilim)),
    frCtx(fkReal, 3, offsetof(EP, epu.OOR.db)),
    frClose(entypeOOR),
};

// Each of the two life-safety lists has its own ownership byte, freeit[0] and freeit[1], so either
// can be owned without the other.
constexpr frListSpec kLifeSafetyAlarms{offsetof(EP, epu.COLS.nlsav), 2, 1, offsetof(EP, epu.COLS.freeit[0]), 0xFFFF,
                                       frErrNoMemory, 0, &frEnumeratedElementFields};
constexpr frListSpec kAlarms{offsetof(EP, epu.COLS.nav), 2, 1, offsetof(EP, epu.COLS.freeit[1]), 0xFFFF,
                             frErrNoMemory, 0, &frEnumeratedElementFields};
// [1] life-safety alarm values, [2] alarm values, [3] the mode property reference.
constexpr frField kChangeOfLifeSafety[] = {
    frOpen(entypeCOLS),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COLS.timedelay)),
    frListOf(&kLifeSafetyAlarms, offsetof(EP, epu.COLS.lsav), 1),
    frListOf(&kAlarms, offsetof(EP, epu.COLS.av), 2),
    frNested(&frDeviceObjPropRefFields, offsetof(EP, epu.COLS.pr), 3),
    frClose(entypeCOLS),
};

// Unlike the notification list, a 17th parameter here gives frErrNoMemory.
constexpr frListSpec kExtendedParameters{offsetof(EP, epu.EX.nparams), 2, 1, offsetof(EP, epu.EX.freevb), 16,
                                         frErrNoMemory, 0, &frParameterElementFields};
// [0] vendor, [1] extended event type, then the parameters inside [2].
constexpr frField kExtended[] = {
    frOpen(entypeEX),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.EX.vendorid)),
    frCtx(fkUnsigned, 1, offsetof(EP, epu.EX.extendedEventType)),
    frListOf(&kExtendedParameters, offsetof(EP, epu.EX.params), 2),
    frClose(entypeEX),
};

// The threshold is read into a word (size 2), so a value above 65535 fails with frErrInvalidTag.
constexpr frField kBufferReady[] = {
    frOpen(entypeBR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.BR.threshold), 2),
    frCtx(fkUnsigned, 1, offsetof(EP, epu.BR.previousnotcount)),
    frClose(entypeBR),
};

constexpr frField kUnsignedRange[] = {
    frOpen(entypeUR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.UR.timeDelay)),
    frCtx(fkUnsigned, 1, offsetof(EP, epu.UR.lowLimit)),
    frCtx(fkUnsigned, 2, offsetof(EP, epu.UR.highLimit)),
    frClose(entypeUR),
};

// Access events are counted in the word AE.nae, with the bool AE.freelae as their ownership flag.
constexpr frListSpec kAccessEvents{offsetof(EP, epu.AE.nae), 2, 1, offsetof(EP, epu.AE.freelae), 0xFFFF,
                                   frErrNoMemory, 0, &frEnumeratedElementFields};
// The access events come inside [0] and the time reference inside [1].
constexpr frField kAccessEvent[] = {
    frOpen(entypeAE),
    frListOf(&kAccessEvents, offsetof(EP, epu.AE.lae), 0),
    frNested(&frDeviceObjPropRefFields, offsetof(EP, epu.AE.atf), 1),
    frClose(entypeAE),
};

// The Doubles are read with a size of 8.
constexpr frField kDoubleOutOfRange[] = {
    frOpen(entypeDOOR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.DOOR.timedelay)),
    frCtx(fkDouble, 1, offsetof(EP, epu.DOOR.lowlim), 8),
    frCtx(fkDouble, 2, offsetof(EP, epu.DOOR.hilim), 8),
    frCtx(fkDouble, 3, offsetof(EP, epu.DOOR.db), 8),
    frClose(entypeDOOR),
};

// The limits are Signed and the deadband Unsigned, read into SOOR's int32_t and dword members.
constexpr frField kSignedOutOfRange[] = {
    frOpen(entypeSOOR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.SOOR.timedelay)),
    frCtx(fkSigned, 1, offsetof(EP, epu.SOOR.lowlim)),
    frCtx(fkSigned, 2, offsetof(EP, epu.SOOR.hilim)),
    frCtx(fkUnsigned, 3, offsetof(EP, epu.SOOR.db)),
    frClose(entypeSOOR),
};

// All four values are Unsigned dwords.
constexpr frField kUnsignedOutOfRange[] = {
    frOpen(entypeUOOR),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.UOOR.timedelay)),
    frCtx(fkUnsigned, 1, offsetof(EP, epu.UOOR.lowlim)),
    frCtx(fkUnsigned, 2, offsetof(EP, epu.UOOR.hilim)),
    frCtx(fkUnsigned, 3, offsetof(EP, epu.UOOR.db)),
    frClose(entypeUOOR),
};

// There is no element table: frStringsOf lays the strings out in one block, each header followed
// by its text, counted in COCS.ncs.
constexpr frListSpec kAlarmStrings{offsetof(EP, epu.COCS.ncs), 2, 1, offsetof(EP, epu.COCS.freesp), 0xFFFF,
                                   frErrNoMemory, 0, nullptr};
// The alarm strings come inside [1].
constexpr frField kChangeOfCharacterString[] = {
    frOpen(entypeCOCS),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COCS.timedelay)),
    frStringsOf(&kAlarmStrings, offsetof(EP, epu.COCS.sp), 1),
    frClose(entypeCOCS),
};

// Exactly four flag bits, kept in one byte.
constexpr frBitsSpec kSelectedFlags{frNowhere, 0, 4, frErrInvalidTag};
constexpr frField kChangeOfStatusFlags[] = {
    frOpen(entypeCOSF),
    frCtx(fkUnsigned, 0, offsetof(EP, epu.COSF.timedelay)),
    frCtx(fkBits, 1, offsetof(EP, epu.COSF.selected_flags), 1, fpRequired, frNowhere, &kSelectedFlags),
    frClose(entypeCOSF),
};

// Each event type's table becomes a record of the whole frEventParameter, written through its epu
// member.
template <size_t N>
constexpr frFields parameters(const frField (&f)[N]) {
  return frRecordOf(f, sizeof(EP), kStructureFault);
}

// kEventTypes refers to these by index, so the two arrays must change together.
constexpr frFields kTypes[] = {
    parameters(kChangeOfBitstring), parameters(kChangeOfState),      parameters(kChangeOfValue),
    parameters(kCommandFailure),    parameters(kFloatingLimit),      parameters(kOutOfRange),
    parameters(kChangeOfLifeSafety), parameters(kExtended),          parameters(kBufferReady),
    parameters(kUnsignedRange),     parameters(kAccessEvent),        parameters(kDoubleOutOfRange),
    parameters(kSignedOutOfRange),  parameters(kUnsignedOutOfRange), parameters(kChangeOfCharacterString),
    parameters(kChangeOfStatusFlags),
};
// Event types 6, 7, 12 and any above 18 have no entry, so they fail with frErrInvalidTag.
constexpr frAlternative kEventTypes[] = {
    frAlt(entypeCOB, &kTypes[0]),   frAlt(entypeCOS, &kTypes[1]),   frAlt(entypeCOV, &kTypes[2]),
    frAlt(entypeCF, &kTypes[3]),    frAlt(entypeFL, &kTypes[4]),    frAlt(entypeOOR, &kTypes[5]),
    frAlt(entypeCOLS, &kTypes[6]),  frAlt(entypeEX, &kTypes[7]),    frAlt(entypeBR, &kTypes[8]),
    frAlt(entypeUR, &kTypes[9]),    frAlt(entypeAE, &kTypes[10]),   frAlt(entypeDOOR, &kTypes[11]),
    frAlt(entypeSOOR, &kTypes[12]), frAlt(entypeUOOR, &kTypes[13]), frAlt(entypeCOCS, &kTypes[14]),
    frAlt(entypeCOSF, &kTypes[15]),
};
// The tag read from the wire picks the alternative, and its number is stored in the one-byte
// etype.
constexpr frChoice kEventTypeChoice = frChoiceOf(kEventTypes, offsetof(EP, etype), 1, false, kStructureFault);
constexpr frField kEventParameter[] = {frOneOf(&kEventTypeChoice)};
constexpr frFields kEventParameterFields = frRecordOf(kEventParameter, sizeof(EP), kStructureFault);

// The container points to the one record, `narray` 0.
dword decodeEventParameterValue(octet** np, const octet* end, frVbag* vp, const frValueContext*) {
  // The record gets a block of its own, which the container points to.
  auto* ep = static_cast<EP*>(fruMalloc(sizeof(EP)));
  if (!ep) return frErrNoMemory;
  dword r = DecodeEventParameter(np, end, ep);
  // DecodeEventParameter has already released what it gathered, so only the record block is freed
  // here.
  if (r) {
    fruFree(ep);
    return r;
  }
  vp->pd.vp = ep;
  // freeit marks the record block as the container's; narray 0 marks one record rather than an
  // array.
  vp->freeit = 1;
  vp->narray = 0;
  return 0;
}

int encodeEventParameterValue(bag* b, frVbag* vb, const frValueContext*) {
  // A container without a record encodes nothing and returns 1.
  return vb->pd.vp ? frEncodeRecord(b, vb->pd.vp, &kEventParameterFields) : 1;
}

// Releases the blocks the record owns, following the flags of its event type.
void releaseEventParameterValue(frVbag* vb) { frReleaseRecord(vb->pd.vp, &kEventParameterFields); }

}  // namespace

extern "C" {

dword DecodeEventParameter(octet** np, const octet* end, frEventParameter* ep) {
  return frDecodeRecord(np, end, ep, &kEventParameterFields);
}

// Bundles the three functions so the datatype table reaches the event-parameter record through its
// container.
constinit const frValueCoder frEventParameterCoder =
    frWholeValueCoder(decodeEventParameterValue, encodeEventParameterValue, releaseEventParameterValue);
}
