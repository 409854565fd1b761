/*
 * Copies each received NPDU into a pool buffer, queues it by network priority, and later parses
 * its NPCI so that only packets for this node reach alq. macReceiveIndicate fills nlq, and
 * frNLpump drains it through SkipNLheader. RSVP and frRSVP write outgoing NPCI and address a
 * routed peer back through its SNET/SADR.
 */
#include "bacnet/stack/network_layer.h"

#include <string.h>

#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr octet maxAddress = 8;

// Reads one NET/LEN/ADR triple at *at; false when it runs past `end`, the
// length is over 8, or (for a source) it is 0.
bool readNetwork(const octet*& at, const octet* end, word* net, octet* len, octet* adr, bool source) {
  // NET is two big-endian octets, then LEN; e.g. 00 05 02 followed by two ADR octets gives net 5,
  // len 2, and advances by 5.
  if (end - at < 3) return false;
  word n = frLoadBE16(at);
  octet l = at[2];
  if (l > maxAddress || (source && l == 0) || end - at - 3 < l) return false;
  *net = n;
  *len = l;
  memcpy(adr, at + 3, l);
  at += 3 + l;
  return true;
}

octet* writeDestination(octet* p, const frSource* src) {
  p = frStoreBE16(p, src->snet);
  octet len = src->srlen > maxAddress ? maxAddress : src->srlen;
  *p++ = len;
  memcpy(p, src->sradr, len);
  p += len;
  return p;
}

}  // namespace

extern "C" {

frNfifo nlq[4];
frNfifo alq;

void macReceiveIndicate(octet rpe, byte port, byte salen, octet* sa, octet*, int rlen, octet* rp) {
  // Version and control are the minimum; a source MAC over 8 octets is refused.
  if (rlen <= 1 || rp[0] != frNpduVersion || salen > maxAddress) return;
  if (rlen > (int)npoolLargest) return;
  frNpacket* p = npoolGetPacket((word)rlen);
  if (!p) return;
  memset(&p->src, 0, sizeof p->src);
  p->src.port = port;
  p->src.slen = salen;
  memcpy(p->src.sadr, sa, salen);
  p->reply = rpe;
  p->nlen = (word)rlen;
  p->netpriority = rp[1] & frNpciPriorityMask;
  p->apdu = nullptr;
  memcpy(p->npdu, rp, (size_t)rlen);
  fraTraceNPDU(port, (word)rlen, p->npdu, nullptr, p->src.sadr, true);
  PutQ(&nlq[p->netpriority], p);
}

bool SkipNLheader(frNpacket* nm) {
  const octet* at = nm->npdu;
  const octet* end = nm->npdu + nm->nlen;
  if (end - at < 2 || at[0] != frNpduVersion) return false;
  const octet control = at[1];
  at += 2;
  // The checks work on a copy, so a packet that fails one keeps its original src, apdu and nlen.
  frSource s = nm->src;
  s.dnet = 0;
  s.drlen = 0;
  s.snet = 0;
  s.srlen = 0;
  if (control & frNpciDnetPresent) {
    if (!readNetwork(at, end, &s.dnet, &s.drlen, s.dradr, false) || s.dnet == 0) return false;
  }
  if (control & frNpciSnetPresent) {
    if (!readNetwork(at, end, &s.snet, &s.srlen, s.sradr, true)) return false;
    if (s.snet == 0 || s.snet == frGlobalNetwork) return false;
  }
  // The hop count comes after the SNET triple, so it is skipped only now.
  if (control & frNpciDnetPresent) {
    if (end - at < 1) return false;
    ++at;  // hop count
  }
  if (control & frNpciNetworkMessage) {
    if (end - at < 1) return false;  // the message type
  } else if (end - at < 1) {
    return false;  // no APDU
  }
  nm->src = s;
  nm->apdu = const_cast<octet*>(at);
  nm->nlen = (word)(end - at);
  return true;
}

void frNLpump(void) {
  for (int priority = 3; priority >= 0; --priority) {
    frNpacket* p = GetQ(&nlq[priority]);
    if (!p) continue;
    // Control is read first because SkipNLheader moves nlen past the header.
    const octet control = p->nlen >= 2 ? p->npdu[1] : 0;
    if (!SkipNLheader(p)) {
      npoolFreePacket(p);
      continue;
    }
    const bool message = control & frNpciNetworkMessage;
    // DNET frGlobalNetwork counts as for us; any other DNET goes to frNLroute and is freed.
    const bool forUs = !(control & frNpciDnetPresent) || p->src.dnet == frGlobalNetwork;
    if (message || !forUs) {
      if (message)
        frNLmessage(p);
      else
        frNLroute(p);
      npoolFreePacket(p);
      continue;
    }
    if (control & frNpciDnetPresent) {
      // A global broadcast is offered to the router as well; without a buffer
      // for that copy it is delivered like any other packet.
      frNpacket* copy = npoolGetPacket(p->nlen);
      // npoolcpy returns true on failure, so the copy is routed only when it succeeded; the
      // original still goes to alq.
      if (copy && !npoolcpy(copy, p)) {
        PutQ(&alq, p);
        frNLroute(copy);
        npoolFreePacket(copy);
        continue;
      }
      npoolFreePacket(copy);
    }
    PutQ(&alq, p);
    // Returning here leaves the lower-priority queues for the next call; dropped or routed packets
    // let the loop continue.
    return;
  }
}

octet* RSVP(frNpacket* am, octet xpci) {
  octet* p = am->npdu;
  *p++ = frNpduVersion;
  octet control = am->netpriority & frNpciPriorityMask;
  // Only a reply to a routed requester (snet set) gets DNET addressing and the extra xpci bits.
  if (am->src.snet) control |= (octet)(xpci | frNpciDnetPresent);
  *p++ = control;
  if (am->src.snet) {
    p = writeDestination(p, &am->src);
    *p++ = frNpciHopCount;
  }
  am->apdu = p;
  am->nlen = (word)(p - am->npdu);
  return p;
}

octet* frRSVP(octet* op, frSource* src, bool confirmed) {
  *op++ = frNpduVersion;
  *op++ = (octet)((confirmed ? frNpciExpectingReply : 0) | (src->snet ? frNpciDnetPresent : 0));
  if (src->snet) {
    op = writeDestination(op, src);
    *op++ = frNpciHopCount;
  }
  return op;
}

void frNLreset(void) {
  memset(nlq, 0, sizeof nlq);
  memset(&alq, 0, sizeof alq);
}

void frNLinit(void) {}
void frNLsecond(void) {}
void frNLroute(frNpacket*) {}
void frNLmessage(frNpacket*) {}
word frNLhomeNetwork(void) { return 0; }
byte frNLhomePort(void) { return portHome; }

bool frIsReply(octet* op) {
  // Simple-ACK through Abort are the PDU types that answer a request.
  const octet type = op[0] & frPduTypeMask;
  return type >= frPduSimpleAck && type <= frPduAbort;
}
}
