// The fault parameters of an object's fault algorithm: one alternative per
// fault type, each wrapped in the opening and closing tag of its type
// (none is the empty [0]).

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/event_coders.h"
#include "bacnet/stack/record_tables.h"

namespace {

constexpr dword kStructureFault = frErrInvalidTag;
using FP = frFaultParameter;
using FX = frFaultParameterEx;

// These offsets are shared by every list-bearing fault type, so `param` holds strings, enumerated
// values, property states or the extended block depending on which alternative was chosen, with
// its count in `nparams` and its ownership flag in `freeit`.
constexpr word kParam = offsetof(FP, param);
constexpr word kCount = offsetof(FP, nparams);
constexpr word kOwned = offsetof(FP, freeit);

// Each list of a fault type is held in `param`, counted in `nparams`.
constexpr frListSpec kStrings{kCount, 1, 1, kOwned, 255, frErrInvalidTag, 0, nullptr};
// Each fault value and each property state is coded by an element table from datatype_table, while
// kStrings passes nullptr because frStringsOf reads the strings itself.
constexpr frListSpec kFaultValues{kCount, 1, 1, kOwned, 255, frErrInvalidTag, 0, &frEnumeratedElementFields};
constexpr frListSpec kStates{kCount, 1, 1, kOwned, 255, frErrInvalidTag, 0, &frPropertyStateElementFields};
// Count and ownership are taken from frFaultParameterEx, not frFaultParameter, because this list
// lives inside the block that kExtended holds at `param`.
constexpr frListSpec kExtendedParameters{offsetof(FX, nparams), 2, 1, offsetof(FX, freeit), 16, frErrInvalidTag, 0,
                                         &frParameterElementFields};

// Vendor identifier at [0], extended fault type at [1], then the parameter list at [2].
constexpr frField kExtension[] = {
    frCtx(fkUnsigned, 0, offsetof(FX, vendorid), 2),
    frCtx(fkUnsigned, 1, offsetof(FX, extendedFaultType), 2),
    frListOf(&kExtendedParameters, offsetof(FX, params), 2),
};
constexpr frFields kExtensionFields = frRecordOf(kExtension, sizeof(FX), kStructureFault);

// Each alternative is bracketed by an opening and a closing tag whose number is its fault type, so
// the enum value doubles as the context tag.
constexpr frField kCharacterString[] = {frOpen(ftFault_characterstring), frStringsOf(&kStrings, kParam, 0),
                                        frClose(ftFault_characterstring)};
// The extended alternative is a separate frFaultParameterEx record stored at `param`, with
// `freeit` marking whether it is owned.
constexpr frField kExtended[] = {frOpen(ftFault_extended), frBlockOf(&kExtensionFields, kParam, kOwned),
                                 frClose(ftFault_extended)};
// Life safety carries the list of fault values and then, at context [1], the
// device-object-property reference held in `ref`.
constexpr frField kLifeSafety[] = {
    frOpen(ftFault_life_safety),
    frListOf(&kFaultValues, kParam, 0),
    frNested(&frDeviceObjPropRefFields, offsetof(FP, ref), 1),
    frClose(ftFault_life_safety),
};
constexpr frField kState[] = {frOpen(ftFault_state), frListOf(&kStates, kParam, 0), frClose(ftFault_state)};
// Status flags carry only the reference, here at context [0] rather than [1] as in life safety.
constexpr frField kStatusFlags[] = {
    frOpen(ftFault_status_flags),
    frNested(&frDeviceObjPropRefFields, offsetof(FP, ref), 0),
    frClose(ftFault_status_flags),
};

// N is deduced from the array, so each table passes its own length with no separate count, and
// every alternative shares the size of FP and kStructureFault.
template <size_t N>
constexpr frFields fault(const frField (&f)[N]) {
  return frRecordOf(f, sizeof(FP), kStructureFault);
}

// The indexes used in kFaultTypes below depend on this order: kTypes[2] must stay life safety.
constexpr frFields kTypes[] = {fault(kCharacterString), fault(kExtended), fault(kLifeSafety), fault(kState),
                               fault(kStatusFlags)};
// A fault type this stack has no rule for is skipped as that property's
// error.
constexpr frAlternative kFaultTypes[] = {
    frAltField(ftNone, frCtx(fkNull, 0, 0, 0)),
    frAlt(ftFault_characterstring, &kTypes[0]),
    frAlt(ftFault_extended, &kTypes[1]),
    frAlt(ftFault_life_safety, &kTypes[2]),
    frAlt(ftFault_state, &kTypes[3]),
    frAlt(ftFault_status_flags, &kTypes[4]),
};
// The tag of the chosen alternative is kept at `faulttype`, so ftNone, an empty [0], is told apart
// from the others by that field alone.
constexpr frChoice kFaultTypeChoice = frChoiceOf(kFaultTypes, offsetof(FP, faulttype), 1, false, frErrInvalidDataType);
constexpr frField kFaultParameter[] = {frOneOf(&kFaultTypeChoice)};
// The whole parameter is a record of one field, the choice, sized as frFaultParameter.
constexpr frFields kFaultParameterFields = frRecordOf(kFaultParameter, sizeof(FP), frErrInvalidDataType);

}  // namespace

extern "C" {
// constinit makes the coder statically initialised, so C code may use it before any dynamic
// initialisation runs.
constinit const frValueCoder frFaultParameterCoder = frRecordCoder<&kFaultParameterFields>();
}
