// The confirmed requests the gateway sends: ReadProperty, ReadPropertyMultiple
// and SubscribeCOV (client_services.h).

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/transactions.h"

namespace {

// Longest encodings: a ReadProperty NPDU (routed NPCI 18 octets, APDU header 4,
// three parameters of at most 6), and one entry of a read-access list.
constexpr unsigned readPropertyNPDU = 48;
constexpr unsigned accessEntry = 18;

// The four header octets of a confirmed request for a response that may be
// segmented: PDU type with the segmented-response bit when the gateway can
// reassemble, segments and maximum APDU accepted, invoke id, service.
octet* requestHeader(octet* p, byte port, octet id, octet service) {
  const bool reassembles = di.segmentation == ssBoth || di.segmentation == ssReceive;
  *p++ = (octet)(frPduConfirmedRequest | (reassembles ? frPduSegmentedResponseAccepted : 0));
  *p++ = (octet)(frEncodeMaxSegments(di.max_seg_accepted) | frEncodeMaxApdu(macMaxAPDU(port)));
  *p++ = id;
  *p++ = service;
  return p;
}

// One (object, property, index) entry of a ReadPropertyMultiple request:
// a new read-access list when the object differs from the previous
// entry's, closed when the next entry names another object or none follows.
octet* accessEntryOf(octet* p, const frObjPropVal* pv, word i, word n) {
  if (i == 0 || pv[i].objid != pv[i - 1].objid) {
    p = etagOBJECTID(p, 0x08, pv[i].objid);
    *p++ = 0x1E;
  }
  p = eDWORDcontext(p, pv[i].propid, 0, false);
  if (pv[i].arrayindex != frNoArrayIndex) p = eDWORDcontext(p, pv[i].arrayindex, 1, false);
  if (i + 1 == n || pv[i + 1].objid != pv[i].objid) *p++ = 0x1F;
  return p;
}

// The whole ReadPropertyMultiple NPDU into a fresh bag; true on failure (the
// bag is then empty).
bool buildReadPropertyMultiple(bag* b, frSource* to, octet id, const frObjPropVal* pv, word n) {
  octet* p;
  if (bagNew(b) || bagRSVP(b, to, true) || !(p = bagReserve(b, 4))) return true;
  bagCommit(b, requestHeader(p, to->port, id, frServiceReadPropertyMultiple));
  for (word i = 0; i < n; ++i) {
    if (!(p = bagReserve(b, accessEntry))) return true;
    bagCommit(b, accessEntryOf(p, pv, i, n));
  }
  return false;
}

// Claims the request slot for an explicit address (no binding).
int claimDirect(octet service, frVbag* vb) {
  if (initiationDisabled) return frRcInitiationDisabled;
  const int id = GetClientInvokeID(service, vb);
  return id < 0 ? frRcNoInvokeID : id;
}

// The ReadProperty request of the claimed slot `id`: the invoke id, or
// the code of a send that failed (the slot is then released and the bag is
// the caller's again).
int sendReadProperty(frSource* sd, int id, dword objid, dword propid, dword aindex, frVbag* vb) {
  octet npdu[readPropertyNPDU];
  octet* p = frRSVP(npdu, sd, true);
  p = requestHeader(p, sd->port, (octet)id, frServiceReadProperty);
  p = etagOBJECTID(p, 0x08, objid);
  p = eDWORDcontext(p, propid, 1, false);
  if (aindex != frNoArrayIndex) p = eDWORDcontext(p, aindex, 2, false);
  if (vb) vb->status = vbsPending;
  const int sent = SendConfirmedNPDU(sd, npdu, (word)(p - npdu), (word)id);
  if (!sent) return id;
  if (vb) vb->status = vbsIdle;
  return sent;
}

}  // namespace

extern "C" {

int frcReadProperty(dword device, dword objid, dword propid, dword aindex, frVbag* vb) {
  frSource* to = nullptr;
  const int id = frOpenRequest(device, frServiceReadProperty, vb, &to);
  return id < 0 ? id : sendReadProperty(to, id, objid, propid, aindex, vb);
}

int frcReadPropertyEx(dword, dword device, dword objid, dword propid, dword aindex, frVbag* vb) {
  return frcReadProperty(device, objid, propid, aindex, vb);
}

int frcDirectReadProperty(frSource* sd, dword objid, dword propid, dword aindex, frVbag* vb) {
  const int id = claimDirect(frServiceReadProperty, vb);
  return id < 0 ? id : sendReadProperty(sd, id, objid, propid, aindex, vb);
}

int frcReadPropertyMultiple(dword device, frObjPropVal* pv, word n) {
  frSource* to = nullptr;
  const int id = frOpenRequest(device, frServiceReadPropertyMultiple, nullptr, &to);
  if (id < 0) return id;
  bag b;
  bagInit(&b);
  if (buildReadPropertyMultiple(&b, to, (octet)id, pv, n)) {
    bagEmpty(&b);
    FreeClientInvokeID(id);
    return frRcNoMemory;
  }
  // Lengths beyond what a segmented message can carry are refused here,
  // before anything counts them in 16 bits.
  if (b.bagUsed > frOwnSegmentedLength) {
    bagEmpty(&b);
    FreeClientInvokeID(id);
    return frRcTooLarge;
  }
  const int sent = frSendConfirmedBag(to, &b, (word)id);
  return sent < 0 ? sent : id;
}

int frcReadPropertyMultipleEx(dword, dword device, frObjPropVal* pv, word n) {
  return frcReadPropertyMultiple(device, pv, n);
}

int frcSubscribeCOV(dword device, dword mobjid, dword pid, int t, bool cflag) {
  frSource* to = nullptr;
  const int id = frOpenRequest(device, frServiceSubscribeCov, nullptr, &to);
  if (id < 0) return id;
  octet npdu[readPropertyNPDU];
  octet* p = frRSVP(npdu, to, true);
  // A subscription's answer is a SimpleACK: no segments to accept.
  *p++ = frPduConfirmedRequest;
  *p++ = frEncodeMaxApdu(macMaxAPDU(to->port));
  *p++ = (octet)id;
  *p++ = frServiceSubscribeCov;
  p = eDWORDcontext(p, pid, 0, false);
  p = etagOBJECTID(p, 0x18, mobjid);
  if (t >= 0) {
    *p++ = 0x29;
    *p++ = cflag ? 1 : 0;
    p = eDWORDcontext(p, (dword)t, 3, false);
  }
  const int sent = SendConfirmedNPDU(to, npdu, (word)(p - npdu), (word)id);
  return sent ? sent : id;
}

int frcSubscribeCOVEx(dword, dword device, dword mobjid, dword pid, int t, bool cflag) {
  return frcSubscribeCOV(device, mobjid, pid, t, cflag);
}
}
