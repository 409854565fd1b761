#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/npool.h"

// Network layer of a non-routing node (ASHRAE 135 clause 6). Received NPDUs
// are queued by network priority, their network header (NPCI) is parsed and
// checked against the packet's length, and what is for this node (no DNET, or
// the global broadcast DNET frGlobalNetwork) goes on to the application
// queue; network-layer messages and NPDUs for other networks are dropped,
// never answered. Every length read from the header (DLEN, SLEN, the hop
// count) is checked against the NPDU: a header that runs past it, SLEN 0 or
// over 8, DLEN over 8, DNET 0 and SNET 0 or frGlobalNetwork make the packet
// invalid. The writers of outgoing headers never put a source network in.

extern "C" {

extern frNfifo nlq[4];  // by network priority, 3 served first
extern frNfifo alq;     // the application queue

// The datalink delivers one NPDU of rlen octets from MAC address sa. An NPDU
// of 1 octet or less, a version other than 1, or an exhausted pool drops it.
void macReceiveIndicate(octet rpe, byte port, byte salen, octet* sa, octet* da, int rlen, octet* rp);

// One step of frMain, which repeats it while packets wait: at most one
// packet from each priority queue, from 3 down; the first one delivered to
// the application queue ends the step, except a global broadcast.
void frNLpump(void);

// Parses the NPCI of a queued packet into its address record and points
// apdu behind it (nlen becomes the APDU length, at least 1). False when the
// header is malformed or leaves no APDU; the packet is then unchanged in
// apdu and nlen.
bool SkipNLheader(frNpacket* nm);

// Writes the NPCI of the reply to `am` over the start of its buffer: the
// request's priority, and DNET/DLEN/DADR back to a routed requester. Returns
// am->apdu, behind it; nlen is the NPCI length.
octet* RSVP(frNpacket* am, octet xpci);

// Writes the NPCI of a new message to `src` at op (DNET = src->snet when not
// 0, DADR = src->sradr, hop count frNpciHopCount); returns the APDU
// position. A global broadcast is snet frGlobalNetwork with srlen 0.
octet* frRSVP(octet* op, frSource* src, bool confirmed);

// Empties the queues (the pool is rebuilt by the caller).
void frNLreset(void);

// A non-routing build: these do nothing or answer the home values.
void frNLinit(void);
void frNLsecond(void);
void frNLroute(frNpacket* np);
void frNLmessage(frNpacket* np);
word frNLhomeNetwork(void);
byte frNLhomePort(void);
bool frIsReply(octet* op);
}
