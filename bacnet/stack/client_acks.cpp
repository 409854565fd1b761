// Decoders of the ComplexACKs of the gateway's ReadProperty and
// ReadPropertyMultiple requests (client_services.h, dispatch.h).

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/service_params.h"
#include "bacnet/stack/value_list.h"

namespace {

void holdError(frVbag* v, dword error) {
  dFreeANY(v);
  v->pdtype = adtError;
  v->narray = 0;
  v->len = 0;
  v->pd.errval = error;
}

// One result of a read-access result: property identifier (context 2),
// optional array index (context 3), then the value between opening and
// closing tag 4 or the error between opening and closing tag 5. 0, or the
// word that ends the decoding; `e` owns its value either way.
dword propertyResult(octet** np, const octet* end, dword objid, frObjPropVal* e) {
  octet* p = *np;
  e->objid = objid;
  e->arrayindex = frNoArrayIndex;
  if (!dContextUnsigned(&p, end, 2, &e->propid)) return frErrMalformedAck;
  dContextUnsigned(&p, end, 3, &e->arrayindex);
  if (frTagOctet(&p, end, 0x4E)) {
    const dword r = frDecodeListedValue(&p, end, objid, e->propid, e->arrayindex, &e->value, 0x4F);
    if (r) return r;
    ++p;
  } else if (frTagOctet(&p, end, 0x5E)) {
    dword err = 0;
    const dword word = frErrorWord(&p, end, &err);
    if (err || !frTagOctet(&p, end, 0x5F)) return frErrMalformedAck;
    holdError(&e->value, word);
  } else {
    return frErrMalformedAck;
  }
  *np = p;
  return 0;
}

// One read-access result: object identifier (context 0), opening tag 1, its
// property results, closing tag 1.
dword objectResult(octet** np, const octet* end, frValueList* list) {
  dword objid = 0;
  if (!dContextObjectID(np, end, 0, &objid) || !frTagOctet(np, end, 0x1E)) return frErrMalformedAck;
  while (!frTagOctet(np, end, 0x1F)) {
    if (*np >= end) return frErrMalformedAck;
    frObjPropVal e{};
    dword r = propertyResult(np, end, objid, &e);
    if (r) {
      dFreeANY(&e.value);
      return r;
    }
    if ((r = frValueListAdd(list, &e))) return r;
  }
  return 0;
}

}  // namespace

extern "C" {

dword HandleReadPropertyCACK(dword vdev, octet id, octet* ap, dword alen, frVbag* vb, frSource*) {
  octet* p = ap;
  const octet* end = ap + alen;
  dword objid = 0, propid = 0, aindex = frNoArrayIndex;
  if (!dContextObjectID(&p, end, 0, &objid) || !dContextUnsigned(&p, end, 1, &propid)) return frErrMalformedAck;
  dContextUnsigned(&p, end, 2, &aindex);
  frVbag own{};
  frVbag* v = vb ? vb : &own;
  // A value that fails to decode is held in the bag as its error word.
  if (!frTagOctet(&p, end, 0x3E)) holdError(v, frErrInvalidTag);
  else dANY(&p, end, objid, propid, v, 0x3F, aindex);
  fraReadPropertyResponseEx(vdev, id, objid, propid, aindex, v);
  dFreeANY(v);
  return 0;
}

dword HandleReadPropertyMultipleCACK(dword vdev, octet id, octet* ap, dword alen, frVbag*, frSource*) {
  octet* p = ap;
  const octet* end = ap + alen;
  frValueList list;
  frValueListInit(&list);
  dword r = 0;
  do {
    r = objectResult(&p, end, &list);
  } while (!r && p < end);
  if (!r) r = frValueListFinish(&list);
  if (!r) fraReadPropertyMultipleResponseEx(vdev, id, list.block, (word)frValueListCount(&list));
  frValueListRelease(&list);
  return r;
}
}
