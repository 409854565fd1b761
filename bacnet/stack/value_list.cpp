/*
 * Collects decoded values in order: frValueListAdd fills a 16-entry stage, and when the stage is
 * full frValueListFinish appends it to the block through newmalloc, so `block` holds every value
 * only after a last frValueListFinish. frValueListRelease frees each value in both places, then
 * the block, and zeroes the list.
 */
#include "bacnet/stack/value_list.h"

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/service_params.h"

extern "C" {

void frValueListInit(frValueList* l) { memset(l, 0, sizeof *l); }

// At the cap the value is released through a copy, because `e` is const, and the list is left
// unchanged.
dword frValueListAdd(frValueList* l, const frObjPropVal* e) {
  if (frValueListCount(l) >= frValueListMax) {
    frVbag v = e->value;
    dFreeANY(&v);
    return frErrNoMemory;
  }
  l->stage[l->staged++] = *e;
  return l->staged == frValueListStage ? frValueListFinish(l) : 0;
}

dword frValueListFinish(frValueList* l) {
  if (!l->staged) return 0;
  const unsigned long size = sizeof(frObjPropVal);
  void* grown = newmalloc(l->block, l->stage, l->stored * size, l->staged * size);
  if (!grown) return frErrNoMemory;
  l->block = static_cast<frObjPropVal*>(grown);
  l->stored += l->staged;
  l->staged = 0;
  return 0;
}

dword frValueListCount(const frValueList* l) { return l->stored + l->staged; }

void frValueListRelease(frValueList* l) {
  for (dword i = 0; i < l->stored; ++i) dFreeANY(&l->block[i].value);
  for (dword i = 0; i < l->staged; ++i) dFreeANY(&l->stage[i].value);
  fruFree(l->block);
  frValueListInit(l);
}

dword frDecodeListedValue(octet** np, const octet* end, dword objid, dword propid, dword aindex, frVbag* vp,
                          octet etag) {
  octet* start = *np;
  const dword r = dANY(np, end, objid, propid, vp, etag, aindex);
  if (!r) return 0;
  // When the tags around the value balance up to etag, any failure is skipped and the result is 0.
  octet* skipTo = frBalancedEnd(start, end, etag);
  if (!skipTo) return r;
  *np = skipTo;
  return 0;
}
}
