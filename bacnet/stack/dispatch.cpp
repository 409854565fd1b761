/*
 * Takes one APDU from the application-layer queue per frALpump call and routes it by PDU type.
 * Requests go to the service tables, answers to the client request slot of their invoke id, and
 * segmented traffic to the segment machine. Lookups in the three tables are linear and take the
 * first entry for a service. Every packet is freed after its handler returns, so no handler may
 * keep it.
 */
#include "bacnet/stack/dispatch.h"

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/replies.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/service_params.h"
#include "bacnet/stack/transactions.h"

namespace {

bool ownReceivesSegments() { return di.segmentation == ssBoth || di.segmentation == ssReceive; }

template <typename Entry>
const Entry* lookUp(const Entry* table, unsigned count, octet service) {
  for (unsigned i = 0; i < count; ++i) {
    if (table[i].service == service) return &table[i];
  }
  return nullptr;
}

// The word of an Error PDU's class and code, after the service choice.
dword errorWord(octet* p, const octet* end) {
  dword err = 0;
  // When the class and code cannot be decoded, the decoder's own error word ends the request
  // instead.
  const dword word = frErrorWord(&p, end, &err);
  return err ? err : word;
}

void answer(frNpacket* am, octet type, octet* a, dword n) {
  // An answer shorter than three octets (type, invoke id, then service or reason) is dropped.
  if (n < 3) return;
  const octet id = a[1];
  frRequest* r = frMatchRequest(id, &am->src);
  switch (type) {
    case frPduSimpleAck:
      // An answer that names a service other than the slot's leaves the request running.
      if (r && r->service == a[2]) frEndRequest(id, 0);
      return;
    case frPduError:
      if (r && r->service == a[2]) frEndRequest(id, errorWord(a + 3, a + n));
      return;
    case frPduReject:
      if (r) frEndRequest(id, (dword)frMakefrError(frClassReject, a[2]));
      tsmEndTransaction(&am->src, id, true);
      return;
    case frPduAbort:
      // An Abort from a client concerns a transaction the gateway serves
      // (a segmented response), never one of its own requests.
      if (!(a[0] & frPduServer)) return tsmEndTransaction(&am->src, id, false);
      if (r) frEndRequest(id, (dword)frMakefrError(frClassAbort, a[2]));
      tsmEndTransaction(&am->src, id, true);
      return;
  }
}

// The gateway, the client here, ends a transaction whose segments it cannot
// take.
void abortAnswer(frNpacket* am, octet id, frRequest* r, octet reason) {
  SendClientAbort(am, id, reason);
  if (r) frEndRequest(id, (dword)frMakefrError(frClassAbort, reason));
}

void complexAck(frNpacket* am, octet* a, dword n) {
  if (n < 3) return;
  const octet id = a[1];
  frRequest* r = frMatchRequest(id, &am->src);
  if (a[0] & frPduSegmentedMessage) {
    // A segmented ComplexACK is aborted when this device does not receive segments; a request slot
    // that matched ends with the abort word.
    if (!ownReceivesSegments()) return abortAnswer(am, id, r, frAbortSegmentationNotSupported);
    const dword err = HandleSegmentedRcv(frNoVirtualDevice, am);
    // A client answers a ComplexACK with an Abort only.
    if (err) abortAnswer(am, id, r, frGetErrorClass((int)err) == frClassAbort ? (octet)err : (octet)frAbortOther);
    return;
  }
  if (r && r->service == a[2]) frAcceptCACK(r, id, a, n);
}

void confirmed(frNpacket* am, octet* a, dword n) {
  // Four octets are needed: the type and flags, the max segments and max APDU, the invoke id and
  // the service choice.
  if (n < 4) return;
  // The requester's limits are stored in am->src before any handler runs, so replies and segment
  // decisions can use them.
  am->src.maxsegs = frDecodeMaxSegments(a[1]);
  am->src.maxlen = frDecodeMaxApdu(a[1]);
  am->src.segmentation = (a[0] & frPduSegmentedResponseAccepted) ? 1 : 0;
  if (!(a[0] & frPduSegmentedMessage)) return HandleConfirmedReq(frNoVirtualDevice, am);
  // Disabled communication answers nothing, an Abort included; nor does a
  // gateway without a Device, whose client side takes no segments.
  if (!commEnabled || !frHasOwnDevice()) return;
  if (!ownReceivesSegments()) return SendAbort(am, a[2], frAbortSegmentationNotSupported);
  if (const dword err = HandleSegmentedRcv(frNoVirtualDevice, am)) SendAR(am, a[2], (int)err);
}

}  // namespace

extern "C" {

void frAcceptCACK(frRequest* r, octet id, octet* a, dword n) {
  // The attempt timer is stopped first, whether the answer is then accepted or refused.
  r->attemptEndsAt = frStepNotRunning;
  // An answer the request cannot have, or one its decoder refuses, still
  // ends the request with a word the application hears.
  const frCACKService* entry = lookUp(frCACKServices, frCACKServiceCount, a[2]);
  const dword error = entry ? entry->handler(frNoVirtualDevice, id, a + 3, n - 3, r->vb, &r->src) : frErrMalformedAck;
  if (error) return frEndRequest(id, error);
  // On success the bag is completed with 0 and the invoke id freed; on refusal frEndRequest
  // receives the decoder's word, or frErrMalformedAck for a service without a decoder.
  frCompleteValueBag(r->vb, 0);
  FreeClientInvokeID(id);
}

void HandleConfirmedReq(dword vdev, frNpacket* am) {
  octet* a = am->apdu;
  // Assumes at least four octets; confirmed checks this before calling.
  const octet id = a[2], service = a[3];
  const frConfirmedService* entry = lookUp(frConfirmedServices, frConfirmedServiceCount, service);
  // The order of checks matters: a gateway without a Device drops non-client services before any
  // Reject, and disabled communication drops a request before an unknown service is rejected;
  // ReinitializeDevice passes the disabled check even without a table entry.
  if (!frHasOwnDevice() && !(entry && entry->clientSide)) return;
  if (!commEnabled && !(entry && entry->servedWhileDisabled) && service != frServiceReinitializeDevice) return;
  if (!entry) return SendReject(am, id, frRejectUnrecognizedService);
  entry->handler(vdev, am, a + 4, am->nlen - 4u, id);
}

void HandleUnconfirmedReq(dword vdev, frNpacket* am) {
  // Also drops an APDU of fewer than two octets, which lacks a service choice.
  if (!commEnabled || am->nlen < 2) return;
  const frUnconfirmedService* entry = lookUp(frUnconfirmedServices, frUnconfirmedServiceCount, am->apdu[1]);
  if (entry && (entry->clientSide || frHasOwnDevice())) entry->handler(vdev, am, am->apdu + 2, am->nlen - 2u);
}

void frALpump(void) {
  frNpacket* p = GetQ(&alq);
  if (!p) return;
  octet* a = p->apdu;
  const dword n = p->nlen;
  const octet type = a[0] & frPduTypeMask;
  // Cleared for each packet; confirmed sets it again from the request's header.
  p->src.segmentation = 0;
  switch (type) {
    case frPduConfirmedRequest:
      confirmed(p, a, n);
      break;
    case frPduUnconfirmedRequest:
      HandleUnconfirmedReq(frNoVirtualDevice, p);
      break;
    case frPduSimpleAck:
    case frPduError:
    case frPduReject:
    case frPduAbort:
      answer(p, type, a, n);
      break;
    case frPduComplexAck:
      complexAck(p, a, n);
      break;
    case frPduSegmentAck:
      HandleSegmentACK(p);
      break;
    default:
      break;
  }
  npoolFreePacket(p);
}
}
