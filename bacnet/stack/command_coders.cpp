// Commands: the action lists of a command object, lighting commands, channel
// values and shed levels.

#include <stddef.h>
#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_tags.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/record_tables.h"

namespace {

// kTypeFault is the error word given to the shed-level choice and its record; kStructureFault is
// the one for the action and lighting-command records.
constexpr dword kTypeFault = frErrInvalidDataType;
constexpr dword kStructureFault = frErrInvalidTag;

// An absent priority is 0; an absent device, array index or post-delay
// 0xFFFFFFFF.
constexpr frField kAction[] = {
    frCtx(fkObjectId, 0, offsetof(frAction, deviceid), 4, fpOptional),
    frCtx(fkObjectId, 1, offsetof(frAction, objid)),
    frCtx(fkEnumerated, 2, offsetof(frAction, propid)),
    frCtx(fkUnsigned, 3, offsetof(frAction, arrayindex), 4, fpOptional),
    frOpen(4),
    frApp(fkPrimitive, offsetof(frAction, value), sizeof(frPVbag)),
    frClose(4),
    frCtx(fkUnsigned, 5, offsetof(frAction, priority), 1, fpZero),
    frCtx(fkUnsigned, 6, offsetof(frAction, postdelay), 4, fpOptional),
    frCtx(fkBoolean, 7, offsetof(frAction, quitonfailure), 1),
    frCtx(fkBoolean, 8, offsetof(frAction, writesuccessful), 1),
};
// The action record covers context tags 0 to 8 in order; the value written sits between opening
// and closing tag 4 and is kept as a primitive in an frPVbag.
constexpr frFields kActionFields = frRecordOf(kAction, sizeof(frAction), kStructureFault);
// The list of actions keeps its count in nactions, and its records are described by kActionFields.
constexpr frListSpec kActions{offsetof(frActionList, nactions), 2, 1, offsetof(frActionList, freeit), 0xFFFF,
                              frErrNoMemory, 0, &kActionFields};
// A command's action list is a record of a single field, the list itself.
constexpr frField kActionList[] = {frListOf(&kActions, offsetof(frActionList, actions), 0)};
constexpr frFields kActionListFields = frRecordOf(kActionList, sizeof(frActionList), kStructureFault);

// After the operation, each field of tags 1 to 5 is paired with the include flag named beside it.
constexpr frField kLightingCommand[] = {
    frCtx(fkEnumerated, 0, offsetof(frLightingCommand, operation)),
    frCtx(fkReal, 1, offsetof(frLightingCommand, targetlevel), 4, fpFlag, offsetof(frLightingCommand, includetl)),
    frCtx(fkReal, 2, offsetof(frLightingCommand, ramprate), 4, fpFlag, offsetof(frLightingCommand, includerr)),
    frCtx(fkReal, 3, offsetof(frLightingCommand, stepincr), 4, fpFlag, offsetof(frLightingCommand, includesi)),
    frCtx(fkUnsigned, 4, offsetof(frLightingCommand, fadetime), 4, fpFlag, offsetof(frLightingCommand, includeft)),
    frCtx(fkUnsigned, 5, offsetof(frLightingCommand, priority), 1, fpFlag, offsetof(frLightingCommand, includepr)),
};
constexpr frFields kLightingCommandFields = frRecordOf(kLightingCommand, sizeof(frLightingCommand), kStructureFault);

// All three alternatives write into the union `val`; which one was taken is stored at `dtype`.
constexpr frAlternative kShedLevels[] = {
    frAltField(0, frCtx(fkUnsigned, 0, offsetof(frShedLevel, val.uVal))),  // percent
    frAltField(1, frCtx(fkUnsigned, 1, offsetof(frShedLevel, val.uVal))),  // level
    frAltField(2, frCtx(fkReal, 2, offsetof(frShedLevel, val.fVal))),      // amount
};

}  // namespace

extern "C" {
// Declared with C linkage outside the unnamed namespace, so other units can refer to the
// shed-level choice.
constexpr frChoice frShedLevelChoice = frChoiceOf(kShedLevels, offsetof(frShedLevel, dtype), 1, false, kTypeFault);
}

namespace {

constexpr frField kShedLevelValue[] = {frOneOf(&frShedLevelChoice)};
constexpr frFields kShedLevelValueFields = frRecordOf(kShedLevelValue, sizeof(frShedLevel), kTypeFault);

// 0x0E and 0x0F are the opening and closing of context tag 0: class bit 0x08 with length field 6
// or 7.
constexpr octet kOpeningZero = 0x0E;
constexpr octet kClosingZero = 0x0F;
constexpr byte kTagZero = 0x00;
// Passed to EncodeLightingCommand as its tag, this writes the command with neither an opening nor
// a closing octet.
constexpr byte kNoWrapping = 255;

// A channel value is a primitive, held as a container holds it, or a
// lighting command under opening and closing tag 0 in a block of its own.
dword decodeChannelValue(octet** np, const octet* end, void* record, const frValueContext*) {
  auto* cv = static_cast<frChannelValue*>(record);
  // Only an opening tag 0 selects a lighting command; anything else is decoded as a primitive.
  if (*np < end && **np == kOpeningZero) {
    auto* lc = static_cast<frLightingCommand*>(fruMalloc(sizeof(frLightingCommand)));
    if (!lc) return frErrNoMemory;
    // A local cursor starts past the opening tag, so on any failure *np stays where it was. It
    // moves past the closing tag only once both the command and that closing octet have been read.
    octet* cursor = *np + 1;
    dword r = DecodeLightingCommand(&cursor, end, lc);
    if (!r && (cursor >= end || *cursor != kClosingZero)) r = frErrInvalidTag;
    // The allocated command is freed on every failure, and the record is left unchanged.
    if (r) {
      fruFree(lc);
      return r;
    }
    cv->pdtype = adtLightingCommand;
    // freeit marks the block as owned by the record, so releaseChannelValue frees it.
    cv->freeit = 1;
    cv->pd.lc = lc;
    *np = cursor + 1;
    return 0;
  }
  frPVbag v;
  dword r = dPRIMITIVE(np, end, &v);
  if (r) return r;
  // The bag's type, ownership flag, length and payload are copied across field by field.
  cv->pdtype = v.pdtype;
  cv->freeit = v.freeit;
  cv->len = v.len;
  memcpy(&cv->pd, &v.pd, sizeof cv->pd);
  return 0;
}

int encodeChannelValue(bag* b, const void* record, const frValueContext*) {
  const auto* cv = static_cast<const frChannelValue*>(record);
  if (cv->pdtype == adtLightingCommand) {
    // A lighting-command value with no command cannot be written; 1 reports the failure, as every
    // failure here does.
    if (!cv->pd.lc) return 1;
    // Room is reserved first; bagCommit then keeps only up to where the encoder stopped.
    octet* out = bagReserve(b, 2 * sizeof(frLightingCommand));
    if (!out) return 1;
    // Tag 0 wraps the command in 0x0E and 0x0F, the form decodeChannelValue expects.
    octet* written = EncodeLightingCommand(out, cv->pd.lc, kTagZero);
    if (!written) return 1;
    bagCommit(b, written);
    return 0;
  }
  frPVbag v{};
  v.pdtype = cv->pdtype;
  v.freeit = cv->freeit;
  v.len = cv->len;
  memcpy(&v.pd, &cv->pd, sizeof v.pd);
  return frEncodePrimitive(b, &v, false);
}

void releaseChannelValue(void* record) {
  auto* cv = static_cast<frChannelValue*>(record);
  // Only a value that owns its block frees it. Clearing the pointer and the flag makes a second
  // release free nothing.
  if (cv->freeit) fruFree(cv->pd.vp);
  cv->pd.vp = nullptr;
  cv->freeit = 0;
}

}  // namespace

extern "C" {

dword DecodeLightingCommand(octet** np, const octet* end, frLightingCommand* lc) {
  return frDecodeRecord(np, end, lc, &kLightingCommandFields);
}

octet* EncodeLightingCommand(octet* pp, const frLightingCommand* lc, byte tag) {
  // `tag` is added to the opening and closing octets of context tag 0, so tag 0 gives 0x0E before
  // the fields and 0x0F after them.
  if (tag != kNoWrapping) *pp++ = (octet)(tag + 0x0E);
  pp = frWriteRecord(pp, lc, &kLightingCommandFields);
  // A null from the record writer is returned as it is, with no closing octet.
  if (pp && tag != kNoWrapping) *pp++ = (octet)(tag + 0x0F);
  return pp;
}

// Three coders are driven by the field tables above; the channel-value coder uses its own decode,
// encode and release hooks.
constinit const frValueCoder frActionCoder = frRecordCoder<&kActionListFields>();
constinit const frValueCoder frLightingCommandCoder = frRecordCoder<&kLightingCommandFields>();
constinit const frValueCoder frShedLevelCoder = frRecordCoder<&kShedLevelValueFields>();
constinit const frValueCoder frChannelValueCoder =
    frElementCoder(sizeof(frChannelValue), 1, decodeChannelValue, encodeChannelValue, releaseChannelValue);
}
