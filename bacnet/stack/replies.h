#pragma once

#include "bacnet/stack/npool.h"

// The short reply PDUs. Each is written over the received packet (its reply
// NPCI first, RSVP) and sent to the packet's source MAC address, keeping the
// request's network priority, not expecting a reply.
//   SimpleACK  20 id service
//   Error      50 id service class code   (class and code as Enumerated)
//   Reject     60 id reason
//   Abort      71 id reason (server), 70 id reason (client)
//   SegmentACK 40 (+02 negative, +01 server) id sequence window

extern "C" {

void SendSACK(frNpacket* am, octet id, octet serviceack);
void SendError(frNpacket* am, octet id, octet service, word eclass, word ecode);
void SendReject(frNpacket* am, octet id, octet reason);
// Server form: the gateway answers a request.
void SendAbort(frNpacket* am, octet id, octet reason);
// Client form: the gateway ends a transaction it started.
void SendClientAbort(frNpacket* am, octet id, octet reason);
void SendSegmentACK(frNpacket* am, octet id, octet seq, octet aws, octet nak, octet srv);
// An Abort with the code of err when its class is frClassAbort, else a Reject.
void SendAR(frNpacket* am, octet id, int err);
// An Abort to a peer without a received packet to answer over (a response
// refused by bagTransmit): NPCI to `dest` with this network priority, the
// server form when `server`.
void SendAbortTo(frSource* dest, octet netpriority, octet id, octet reason, bool server);
}
