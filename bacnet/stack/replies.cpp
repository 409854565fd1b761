/*
 * Writes the short reply PDUs over a received packet and sends them to that packet's source. Each
 * builder takes the write position past the reply NPCI from RSVP and appends its octets, and send
 * derives the length from the buffer start. SendAbortTo has no packet to answer, so it builds its
 * own NPCI in a local buffer.
 */
#include "bacnet/stack/replies.h"

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

// The length counts from npdu, so it covers the NPCI that RSVP wrote as well as the reply octets;
// when slen is zero no MAC address is passed.
void send(frNpacket* am, octet* end) {
  const word len = (word)(end - am->npdu);
  macTransmit(am->src.port, am->src.slen ? am->src.sadr : nullptr, len, am->npdu, 0);
}

void sendShort(frNpacket* am, octet a, octet b, octet c) {
  octet* p = RSVP(am, 0);
  *p++ = a;
  *p++ = b;
  *p++ = c;
  send(am, p);
}

}  // namespace

extern "C" {

void SendSACK(frNpacket* am, octet id, octet serviceack) { sendShort(am, frPduSimpleAck, id, serviceack); }

void SendError(frNpacket* am, octet id, octet service, word eclass, word ecode) {
  octet* p = RSVP(am, 0);
  *p++ = frPduError;
  *p++ = id;
  *p++ = service;
  p = eENUM(p, eclass);
  p = eENUM(p, ecode);
  send(am, p);
}

void SendReject(frNpacket* am, octet id, octet reason) { sendShort(am, frPduReject, id, reason); }

void SendAbort(frNpacket* am, octet id, octet reason) { sendShort(am, frPduAbort | frPduServer, id, reason); }

void SendClientAbort(frNpacket* am, octet id, octet reason) { sendShort(am, frPduAbort, id, reason); }

void SendSegmentACK(frNpacket* am, octet id, octet seq, octet aws, octet nak, octet srv) {
  octet* p = RSVP(am, 0);
  *p++ = (octet)(frPduSegmentAck | (nak ? frPduNegativeAck : 0) | (srv ? frPduServer : 0));
  *p++ = id;
  *p++ = seq;
  *p++ = aws;
  send(am, p);
}

void SendAbortTo(frSource* dest, octet netpriority, octet id, octet reason, bool server) {
  // Room for the NPCI and the three abort octets.
  octet npdu[32];
  octet* p = frRSVP(npdu, dest, false);
  // Only the priority bits are ORed into the second octet, leaving the bits that frRSVP set.
  npdu[1] |= (octet)(netpriority & frNpciPriorityMask);
  *p++ = (octet)(frPduAbort | (server ? frPduServer : 0));
  *p++ = id;
  *p++ = reason;
  macTransmit(dest->port, dest->slen ? dest->sadr : nullptr, (word)(p - npdu), npdu, 0);
}

void SendAR(frNpacket* am, octet id, int err) {
  if (frGetErrorClass(err) == frClassAbort)
    SendAbort(am, id, (octet)frGetErrorCode(err));
  else
    SendReject(am, id, (octet)frGetErrorCode(err));
}
}
