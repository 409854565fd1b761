#pragma once

#include "bacnet/stack/value_types.h"

// The property values of one ReadPropertyMultiple acknowledgement or COV
// notification, gathered in order: staged 16 at a time, then appended to one
// block from fruMalloc, so a long answer costs one allocation per 16 values.
// The list owns every value added to it and releases them all (dFreeANY),
// with the block, in frValueListRelease.

extern "C" {

enum : unsigned { frValueListStage = 16, frValueListMax = 0xFFFF };

struct frValueList {
  frObjPropVal* block;  // the values moved out of the stage, `stored` of them
  dword stored;
  frObjPropVal stage[frValueListStage];
  dword staged;
};

void frValueListInit(frValueList* l);

// Takes `e` and its value over. frErrNoMemory when the block could not grow
// or the list already holds frValueListMax values; `e`'s value is then
// released, what the list held stays until frValueListRelease.
dword frValueListAdd(frValueList* l, const frObjPropVal* e);

// Moves the staged values to the block: afterwards `block` holds them all.
// 0 or frErrNoMemory.
dword frValueListFinish(frValueList* l);

// The number of values added.
dword frValueListCount(const frValueList* l);

// Releases every value and the block; the list is empty afterwards.
void frValueListRelease(frValueList* l);

// dANY for one value among others, up to its closing-tag octet `etag`. A
// value that fails to decode but whose tags show where it ends is skipped:
// the container holds `pdtype` adtError and the failure's word, the result
// is 0. In both cases the cursor rests on `etag`. Otherwise the failure's
// word is returned (the container holds it as adtError, nothing owned) and
// the cursor has not moved.
dword frDecodeListedValue(octet** np, const octet* end, dword objid, dword propid, dword aindex, frVbag* vp,
                          octet etag);
}
