#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/npool.h"

// The application layer: one APDU per frMain, dispatched by PDU type
// (ASHRAE 135 clause 20.1).
//
// Requests go to the handler their service has in the tables below
// (dispatch_tables.cpp); a confirmed service without one is rejected
// (unrecognized-service), an unconfirmed one dropped. While communication is
// disabled, requests are dropped unanswered except confirmed services marked
// servedWhileDisabled (DeviceCommunicationControl). Without a Device of its
// own (frHasOwnDevice false) the gateway is a client only: requests of a
// service marked clientSide (what its own requests bring back: I-Am, COV
// notifications) are served as ever, every other request is dropped
// unanswered, a Reject or Abort included, so nothing goes out that stands for
// a Device. Answers to its requests are taken either way.
//
// Answers are matched to the client request slot of their invoke id that
// went to the address they came from (transactions.h): SimpleACK and Error
// must also carry the slot's service; Reject, and Abort sent by a server,
// end the request with the word of class frClassReject or frClassAbort and
// the reason; an
// Error's class and code become its word (an undecodable Error the
// invalid-tag word, class device code other frErrPeerDeviceOther). A
// ComplexACK goes to the decoder its service has in the acknowledgement
// table, then the request's value bag is complete and the slot released; a
// decoder that refuses the answer, or a ComplexACK of a service without a
// decoder, ends the request with that word (frEndRequest), so the application
// always hears how its request ended.
// Reject and Abort also end the segmentation machine of their transaction
// (segmentation.h). Segmented requests and ComplexACKs go to the segment
// receiver when this device receives segments (di.segmentation both or
// receive), and are aborted (segmentation-not-supported) otherwise; a
// SegmentACK goes to the machine that transmits.
//
// To serve a service, add a line to its table; the handler gets the packet
// (the source in am->src, replies through replies.h), the parameters after
// the service choice and their length.

extern "C" {

struct frVbag;

typedef void (*frConfirmedHandler)(dword vdev, frNpacket* am, octet* op, dword dsize, octet id);
typedef void (*frUnconfirmedHandler)(dword vdev, frNpacket* am, octet* op, dword dsize);
// ap: the ComplexACK's first parameter octet, alen octets; vb the slot's value
// bag (null when the request has none). 0 when the answer reached the
// application, else the error word that ends the request.
typedef dword (*frCACKHandler)(dword vdev, octet id, octet* ap, dword alen, frVbag* vb, frSource* src);

struct frConfirmedService {
  octet service;
  frConfirmedHandler handler;
  bool servedWhileDisabled;
  bool clientSide;
};
struct frUnconfirmedService {
  octet service;
  frUnconfirmedHandler handler;
  bool clientSide;
};
struct frCACKService {
  octet service;
  frCACKHandler handler;
};

extern const frConfirmedService frConfirmedServices[];
extern const unsigned frConfirmedServiceCount;
extern const frUnconfirmedService frUnconfirmedServices[];
extern const unsigned frUnconfirmedServiceCount;
extern const frCACKService frCACKServices[];
extern const unsigned frCACKServiceCount;

struct frRequest;

void frALpump(void);
// An unsegmented Confirmed-Request in am->apdu (am->nlen octets), its
// source's limits already taken from its header.
void HandleConfirmedReq(dword vdev, frNpacket* am);
// The ComplexACK of request slot r (APDU at a, n octets, its service the
// slot's): decoded with the slot's value bag, which is then complete, and
// the slot released; or, refused by its decoder, the request ended with the
// decoder's word.
void frAcceptCACK(frRequest* r, octet id, octet* a, dword n);
void HandleUnconfirmedReq(dword vdev, frNpacket* am);
}
