// COV notifications from subscribed devices, confirmed and unconfirmed
// (client_services.h).

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/replies.h"
#include "bacnet/stack/service_params.h"
#include "bacnet/stack/value_list.h"

namespace {

constexpr byte priorityTag = 3;

// The notification header up to its list of values (opening tag 4).
bool header(octet** np, const octet* end, frSubscribeCOV* cov) {
  return dContextUnsigned(np, end, 0, &cov->processid) && dContextObjectID(np, end, 1, &cov->deviceid) &&
         dContextObjectID(np, end, 2, &cov->objid) && dContextUnsigned(np, end, 3, &cov->timeRemainingSeconds) &&
         frTagOctet(np, end, 0x4E);
}

// One property value: identifier (context 0), optional array index (context
// 1), the value between opening and closing tag 2. 0 or the word that ends
// the list; `e` owns its value either way.
dword propertyValue(octet** np, const octet* end, dword objid, frObjPropVal* e) {
  e->arrayindex = frNoArrayIndex;
  if (!dContextUnsigned(np, end, 0, &e->propid)) return frErrInvalidTag;
  dContextUnsigned(np, end, 1, &e->arrayindex);
  if (!frTagOctet(np, end, 0x2E)) return frErrInvalidTag;
  const dword r = frDecodeListedValue(np, end, objid, e->propid, e->arrayindex, &e->value, 0x2F);
  if (!r) ++*np;
  return r;
}

// The values up to closing tag 4. 0 once at least one value and the closing
// tag were read, else the word that ended the list.
dword valueList(octet** np, const octet* end, dword objid, frValueList* list) {
  while (*np < end) {
    if (frTagOctet(np, end, 0x4F)) return frValueListCount(list) ? 0 : (dword)frErrInvalidTag;
    frObjPropVal e{};
    dword r = propertyValue(np, end, objid, &e);
    if (r) {
      dFreeANY(&e.value);
      return r;
    }
    // A value written with a priority is not one this gateway takes.
    const bool withPriority = dIsContextTag(*np, end, priorityTag);
    if ((r = frValueListAdd(list, &e))) return r;
    if (withPriority) return frErrInvalidTag;
  }
  return frErrInvalidTag;
}

// A confirmed notification that was not taken: an Error for a value the
// gateway cannot hold or no memory, a Reject for anything malformed.
void refuse(frNpacket* am, octet id, dword error) {
  if (error == frErrNoMemory || error == frErrInvalidDataType)
    SendError(am, id, frServiceConfirmedCovNotification, frGetErrorClass((int)error), frGetErrorCode((int)error));
  else
    SendReject(am, id, frRejectInvalidTag);
}

}  // namespace

extern "C" {

void HandleCOV(dword vdev, frNpacket* am, octet* ap, dword dsize, octet id, octet service) {
  frSubscribeCOV cov{};
  cov.src = am->src;
  cov.confirmed = service == frServiceConfirmedCovNotification;
  octet* p = ap;
  const octet* end = ap + dsize;
  frValueList list;
  frValueListInit(&list);
  dword r = header(&p, end, &cov) ? valueList(&p, end, cov.objid, &list) : (dword)frErrInvalidTag;
  if (!r) r = frValueListFinish(&list);
  if (r) {
    if (cov.confirmed) refuse(am, id, r);
  } else {
    cov.numberpvs = (word)frValueListCount(&list);
    cov.propval = list.block;
    const int answer = fraCOVNotificationEx(vdev, &cov);
    // The replies are written over the received packet; the values were
    // copied out of it when they were decoded.
    if (cov.confirmed && answer == 0) SendSACK(am, id, frServiceConfirmedCovNotification);
    if (cov.confirmed && answer != 0)
      SendError(am, id, frServiceConfirmedCovNotification, frGetErrorClass(answer), frGetErrorCode(answer));
  }
  frValueListRelease(&list);
}
}
