#include "bacnet/stack/segmentation.h"

#include <stdint.h>
#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/replies.h"
#include "bacnet/stack/transactions.h"

namespace {

// Segmented headers, up to and with the service choice: a request carries
// its limits octet and the invoke id before the sequence number and the
// proposed window, a ComplexACK only the invoke id.
constexpr dword requestHeader = 6, ackHeader = 5;
// A segmented header is two octets longer than the unsegmented one.
constexpr dword headerGrowth = 2;
// The work buffer: a segment of the peer's size plus the largest NPCI.
constexpr dword workSpare = 24;
// Room in front of a reassembled request for the NPCI and short reply that
// the replies write over the packet.
constexpr dword replyRoom = 32;
constexpr dword largestReassembly = 0xFFFF - replyRoom;
constexpr dword receiveTimerFactor = 4;

bool ownTransmits() { return di.segmentation == ssBoth || di.segmentation == ssTransmit; }
bool ownReceives() { return di.segmentation == ssBoth || di.segmentation == ssReceive; }

octet clampWindow(dword w) {
  dword own = di.windowsize ? di.windowsize : 1;
  if (own > frLargestWindow) own = frLargestWindow;
  return (octet)(w < 1 ? 1 : (w > own ? own : w));
}

bool samePeer(const frSource& a, const frSource& b) {
  if (a.port != b.port || a.snet != b.snet || a.slen != b.slen) return false;
  const unsigned mac = a.slen < sizeof a.sadr ? a.slen : sizeof a.sadr;
  if (memcmp(a.sadr, b.sadr, mac) != 0) return false;
  if (!a.snet) return true;
  const unsigned routed = a.srlen < sizeof a.sradr ? a.srlen : sizeof a.sradr;
  return a.srlen == b.srlen && memcmp(a.sradr, b.sradr, routed) == 0;
}

// Whether the transaction's invoke id is the gateway's: it transmits one of
// its requests, or receives the ComplexACK of one.
bool ownRequest(const ReqTSM& t) {
  if (t.state == tsmReceive) return (t.apdu[0] & frPduTypeMask) == frPduComplexAck;
  return (t.apduwork[0] & frPduTypeMask) == frPduConfirmedRequest;
}

bool transmitting(const ReqTSM& t) { return t.state == tsmTransmit || t.state == tsmFill; }

ReqTSM* find(bool receiving, const frSource& peer, octet id, bool own) {
  for (ReqTSM& t : rtsm) {
    if (t.state == tsmFree || (t.state == tsmReceive) != receiving) continue;
    if (t.invokeid == id && samePeer(t.src, peer) && ownRequest(t) == own) return &t;
  }
  return nullptr;
}

void release(ReqTSM& t) {
  fruFree(t.apdu);
  fruFree(t.npduwork);
  memset(&t, 0, sizeof t);
}

// The gateway's request of this machine goes on waiting for its answer while
// the peer takes part in the transaction.
void refreshRequest(const ReqTSM& t) {
  if (frMatchRequest(t.invokeid, &t.src)) RefreshClientTimer(t.invokeid);
}

// The segment timer runs `factor` segment timeouts from now.
void startSegmentTimer(ReqTSM& t, dword factor) {
  t.segmentTimeoutAt = frStepAfterMs(factor * frApduSegmentTimeoutMs());
}

void transmit(const ReqTSM& t, octet* npdu, dword len) {
  macTransmit(t.src.port, t.src.slen ? (octet*)t.src.sadr : nullptr, (word)len, npdu, t.re);
}

// What bagTransmit needs to know of a bag-built message.
struct Outgoing {
  frSource* src;
  bag* b;
  bool request;
  octet id;
  octet priority;
};

// A message that cannot go: a request gets `code`, a response an Abort.
int refuse(const Outgoing& m, octet reason, int code) {
  if (!m.request) SendAbortTo(m.src, m.priority, m.id, reason, true);
  bagEmpty(m.b);
  return m.request ? code : 0;
}

// Turns the bag's message into its first segment in place and hands it to
// a machine.
int segment(const Outgoing& m, word msa) {
  if (MatchTSM(m.src, m.id, m.request)) {
    // The peer repeated its request while the answer is still going out.
    bagEmpty(m.b);
    return 0;
  }
  const dword header = m.request ? requestHeader : ackHeader;
  if (msa <= header) return refuse(m, frAbortBufferOverflow, frRcTooLarge);
  octet* work = static_cast<octet*>(fruMalloc(msa + workSpare));
  if (!work) return refuse(m, frAbortBufferOverflow, frRcNoMemory);
  ReqTSM* t = GetTSM();
  if (!t) {
    fruFree(work);
    return refuse(m, frAbortBufferOverflow, frRcNoTSM);
  }

  bag* b = m.b;
  const dword npci = (dword)(b->bagAPDU - b->bagP);
  octet* message = b->bagB;  // the two spare octets in front of bagP
  memmove(message, b->bagP, npci);
  // a[k + 2] is still octet k of the unsegmented APDU; the service choice and
  // the parameters stay where they are.
  octet* a = message + npci;
  const octet first = (octet)(a[2] | frPduSegmentedMessage | frPduMoreFollows);
  const octet window = clampWindow(di.windowsize);
  if (m.request) {
    const octet limits = a[3];
    a[0] = (octet)(first | (ownReceives() ? frPduSegmentedResponseAccepted : 0));
    a[1] = limits;
    a[2] = m.id;
    a[3] = 0;
    a[4] = window;
  } else {
    a[0] = first;
    a[1] = m.id;
    a[2] = 0;
    a[3] = window;
  }

  memset(t, 0, sizeof *t);
  t->apdu = message;
  t->rsize = b->bagUsed + headerGrowth;
  t->npduwork = work;
  t->apduwork = work + npci;
  t->apdupayload = work + npci + header;
  t->segmentsize = msa;
  t->payloadsize = (word)(msa - header);
  t->initialbase = npci + header;
  t->lastbase = t->initialbase + t->payloadsize;
  t->windowsize = window;
  t->src = *m.src;
  t->re = true;  // a SegmentACK is expected
  t->invokeid = m.id;
  bagInit(b);  // the machine owns the block now

  if ((uint64_t)t->initialbase + (uint64_t)m.src->maxsegs * t->payloadsize < t->rsize) {
    // More segments than the peer accepts.
    release(*t);
    if (!m.request) SendAbortTo(m.src, m.priority, m.id, frAbortBufferOverflow, true);
    return m.request ? frRcTooLarge : 0;
  }
  memcpy(work, message, t->initialbase);
  t->state = tsmTransmit;
  FillWindow(t);
  return 0;
}

// Largest APDU per message to this peer.
word segmentApdu(const frSource* src) {
  const word port = bipMaxAPDU;
  return src->maxlen && src->maxlen < port ? src->maxlen : port;
}

// The longest APDU the peer takes, in as many segments as it accepts.
uint64_t peerCapacity(const frSource* src, word msa) {
  if (!src->segmentation || !src->maxsegs || msa <= ackHeader) return msa;
  return (uint64_t)src->maxsegs * (msa - ackHeader) + ackHeader;
}

// Appends a segment's payload to the reassembly; false when memory is short
// or the message grows past what a packet can carry.
bool append(ReqTSM& t, const octet* payload, dword n) {
  if (!n) return true;
  if (t.rsize + n > largestReassembly) return false;
  void* grown = newmalloc(t.apdu, payload, t.rsize, n);
  if (!grown) return false;
  t.apdu = static_cast<octet*>(grown);
  t.rsize += n;
  return true;
}

// The received segment's fields.
struct Segment {
  bool request;
  octet id, seq, window, service;
  bool more;
  const octet* payload;
  dword plen;
};

// Opens a machine for segment 0: the APDU rebuilt without the segmentation
// fields, then the first payload.
dword openMachine(const Segment& s, frNpacket* am, ReqTSM** out) {
  ReqTSM* t = GetTSM();
  if (!t) return frErrAbortBufferOverflow;
  if (s.seq != 0) return frErrAbortInvalidApdu;
  if (s.window == 0 || s.window > frLargestWindow) return frErrRejectParameterOutOfRange;
  octet head[4];
  dword n = 0;
  head[n++] = (octet)(am->apdu[0] & ~(frPduSegmentedMessage | frPduMoreFollows));
  if (s.request) head[n++] = am->apdu[1];
  head[n++] = s.id;
  head[n++] = s.service;
  octet* apdu = static_cast<octet*>(fruMalloc(n + s.plen));
  if (!apdu) return frErrAbortBufferOverflow;
  memcpy(apdu, head, n);
  memcpy(apdu + n, s.payload, s.plen);
  memset(t, 0, sizeof *t);
  t->apdu = apdu;
  t->rsize = n + s.plen;
  t->src = am->src;
  t->invokeid = s.id;
  t->windowsize = clampWindow(s.window);
  t->state = tsmReceive;
  *out = t;
  return 0;
}

// The whole message has arrived: a request goes to the dispatcher in a
// packet of its own, a ComplexACK to its request's decoder.
dword deliver(dword vdev, ReqTSM& t, const Segment& s, octet netpriority) {
  if (!s.request) {
    frRequest* r = frMatchRequest(t.invokeid, &t.src);
    if (r && r->service == s.service) frAcceptCACK(r, t.invokeid, t.apdu, t.rsize);
    return 0;
  }
  frNpacket* p = static_cast<frNpacket*>(fruMalloc(sizeof(frNpacket) + replyRoom + t.rsize));
  if (!p) return frErrAbortBufferOverflow;
  p->src = t.src;
  p->netpriority = netpriority;
  p->apdu = p->npdu + replyRoom;
  p->nlen = (word)t.rsize;
  memcpy(p->apdu, t.apdu, t.rsize);
  HandleConfirmedReq(vdev, p);
  fruFree(p);
  return 0;
}

// The next segment in order.
dword inOrder(dword vdev, ReqTSM& t, const Segment& s, frNpacket* am) {
  // Segment numbers start at 0: number max_seg_accepted would be one more
  // than this device accepts.
  if (s.seq >= di.max_seg_accepted || !append(t, s.payload, s.plen)) {
    release(t);
    return frErrAbortBufferOverflow;
  }
  t.lastseq = s.seq;
  if (!s.more) {
    t.segmentTimeoutAt = frStepNotRunning;
    SendSegmentACK(am, s.id, t.lastseq, t.windowsize, 0, s.request);
    const dword r = deliver(vdev, t, s, am->netpriority);
    release(t);
    return r;
  }
  startSegmentTimer(t, receiveTimerFactor);
  if (s.seq == (octet)(t.initialseq + t.windowsize)) {
    t.initialseq = t.lastseq;
    SendSegmentACK(am, s.id, t.lastseq, t.windowsize, 0, s.request);
    if (!s.request) refreshRequest(t);
  }
  return 0;
}

// A segment out of order: a duplicate of the window is ignored a few times,
// anything else asks for the window again from the last segment in order.
void outOfOrder(ReqTSM& t, const Segment& s, frNpacket* am) {
  const octet first = (octet)(t.initialseq + 1);
  if (DuplicateInWindow(s.seq, first, t.lastseq, t.windowsize) && t.duplicatecount < t.windowsize) {
    ++t.duplicatecount;
    startSegmentTimer(t, 1);
    return;
  }
  t.duplicatecount = 0;
  startSegmentTimer(t, receiveTimerFactor);
  t.initialseq = t.lastseq;
  SendSegmentACK(am, s.id, t.lastseq, t.windowsize, 1, s.request);
  if (!s.request) refreshRequest(t);
}

}  // namespace

extern "C" {

ReqTSM rtsm[frMaxTSM];
bool checkfill = false;

bool InWindow(octet seqA, octet seqB, int w) { return (octet)(seqA - seqB) < (unsigned)(w & 0xFF); }

bool DuplicateInWindow(octet seqA, octet first, octet last, octet window) {
  const octet span = (octet)(last - first);
  return span <= window && (octet)(seqA - first) <= span;
}

ReqTSM* GetTSM(void) {
  for (ReqTSM& t : rtsm) {
    if (t.state == tsmFree) return &t;
  }
  return nullptr;
}

bool MatchTSM(const frSource* src, octet invokeid, bool own) {
  ReqTSM* t = find(false, *src, invokeid, own);
  return t && transmitting(*t);
}

int bagTransmit(frSource* src, bag* b, bool re) {
  if (!b->bagP || !b->bagAPDU) {
    bagEmpty(b);
    return re ? frRcNoMemory : 0;
  }
  const dword npci = (dword)(b->bagAPDU - b->bagP);
  const dword alen = b->bagUsed - npci;
  const dword idAt = re ? 2 : 1;
  const Outgoing m{src, b, re, alen > idAt ? b->bagAPDU[idAt] : (octet)0, b->netpriority};
  const word msa = segmentApdu(src);
  const bool both = ownTransmits() && src->segmentation;
  uint64_t limit = peerCapacity(src, msa);
  const uint64_t own = ownTransmits() ? (uint64_t)frOwnSegmentedLength : (uint64_t)bipMaxAPDU;
  if (limit > own) limit = own;

  if (alen > limit) return refuse(m, both ? frAbortBufferOverflow : frAbortSegmentationNotSupported, frRcTooLarge);
  if (alen <= msa) {
    macTransmit(src->port, src->slen ? src->sadr : nullptr, (word)b->bagUsed, b->bagP, re);
    bagEmpty(b);
    return 0;
  }
  if (!both) return refuse(m, frAbortSegmentationNotSupported, frRcTooLarge);
  return segment(m, msa);
}

bool CheckForSeg(byte port, word smax, word alen) {
  const word largest = macMaxAPDU(port);
  if (smax == 0 || smax > largest) return alen > largest;
  return alen > smax;
}

int frSendConfirmedBag(frSource* to, bag* b, word id) {
  const word alen = (word)(b->bagUsed - (dword)(b->bagAPDU - b->bagP));
  if (!CheckForSeg(to->port, to->maxlen, alen)) {
    const int rc = SendConfirmedBlock(to, b->bagB, b->bagP, (word)b->bagUsed, id);
    bagInit(b);
    return rc;
  }
  frRequest& r = requests[id % frMaxRequests];
  r.src = *to;  // answers are matched against it
  const int rc = bagTransmit(to, b, true);
  if (rc < 0) {
    r.vb = nullptr;  // the caller's value bag stays the caller's
    FreeClientInvokeID(id);
  }
  return rc;
}

void FillWindow(ReqTSM* t) {
  const bool request = (t->apduwork[0] & frPduTypeMask) == frPduConfirmedRequest;
  octet& seq = t->apduwork[request ? 3 : 2];
  const unsigned count = t->initialseq == 0 ? 1u : t->windowsize;
  t->lastseq = t->initialseq;
  t->lastbase = t->initialbase;
  for (unsigned i = 0; i < count; ++i) {
    const dword remaining = t->rsize - t->lastbase;
    const bool more = remaining > t->payloadsize;
    const dword n = more ? t->payloadsize : remaining;
    seq = t->lastseq;
    t->apduwork[0] = (octet)(more ? t->apduwork[0] | frPduMoreFollows : t->apduwork[0] & ~frPduMoreFollows);
    memcpy(t->apdupayload, t->apdu + t->lastbase, n);
    transmit(*t, t->npduwork, (dword)(t->apdupayload - t->npduwork) + n);
    ++t->lastseq;
    t->lastbase += n;
    if (!more) break;
  }
  startSegmentTimer(*t, 1);
}

void HandleSegmentACK(frNpacket* am) {
  const octet* a = am->apdu;
  if (am->nlen < 4) return;
  const bool fromServer = a[0] & frPduServer;
  const octet id = a[1], seq = a[2], window = a[3];
  ReqTSM* t = find(false, am->src, id, fromServer);
  if (!t) {
    // A server acknowledges segments of a request the gateway is not sending.
    if (fromServer) SendClientAbort(am, id, (octet)frGetErrorCode((int)frErrAbortInvalidApdu));
    return;
  }
  const unsigned sent = (octet)(t->lastseq - t->initialseq);
  const unsigned acked = (octet)(seq - t->initialseq) + 1u;
  startSegmentTimer(*t, 1);
  if (acked > sent) return;  // an old or foreign acknowledgement
  if (fromServer) refreshRequest(*t);
  if (acked < sent) {
    // Part of the window arrived: go on from the first segment missing.
    t->apduwork[0] |= frPduMoreFollows;
    t->lastbase = t->initialbase + acked * t->payloadsize;
  }
  if (!(t->apduwork[0] & frPduMoreFollows)) {
    release(*t);
    return;
  }
  t->initialseq = (octet)(t->initialseq + acked);
  t->initialbase = t->lastbase;
  t->windowsize = clampWindow(window);
  t->retry = 0;
  t->state = tsmTransmit;
  FillWindow(t);
}

dword HandleSegmentedRcv(dword vdev, frNpacket* am) {
  const octet* a = am->apdu;
  Segment s{};
  s.request = (a[0] & frPduTypeMask) == frPduConfirmedRequest;
  const dword header = s.request ? requestHeader : ackHeader;
  if (am->nlen < header) return frErrInvalidTag;
  s.id = s.request ? a[2] : a[1];
  s.seq = a[header - 3];
  s.window = a[header - 2];
  s.service = a[header - 1];
  s.more = a[0] & frPduMoreFollows;
  s.payload = a + header;
  s.plen = am->nlen - header;

  ReqTSM* t = find(true, am->src, s.id, !s.request);
  if (!t) {
    if (const dword r = openMachine(s, am, &t)) return r;
    if (!s.more) {
      // A message in one segment is complete at once.
      SendSegmentACK(am, s.id, 0, t->windowsize, 0, s.request);
      const dword r = deliver(vdev, *t, s, am->netpriority);
      release(*t);
      return r;
    }
    startSegmentTimer(*t, receiveTimerFactor);
    SendSegmentACK(am, s.id, 0, t->windowsize, 0, s.request);
    return 0;
  }
  if (s.seq == (octet)(t->lastseq + 1)) return inOrder(vdev, *t, s, am);
  outOfOrder(*t, s, am);
  return 0;
}

void tsmEndTransaction(const frSource* from, octet invokeid, bool own) {
  for (ReqTSM& t : rtsm) {
    if (t.state != tsmFree && t.invokeid == invokeid && samePeer(t.src, *from) && ownRequest(t) == own) release(t);
  }
}

void tsmReset(void) {
  for (ReqTSM& t : rtsm) release(t);
  checkfill = false;
}

void tsmTimers(void) {
  for (ReqTSM& t : rtsm) {
    if (t.state == tsmFree || !frStepReached(t.segmentTimeoutAt)) continue;
    // A window due again waits for frMain (Fill) with its timer stopped;
    // FillWindow starts it again.
    t.segmentTimeoutAt = frStepNotRunning;
    if (t.state != tsmReceive && t.retry < frApduRetries()) {
      ++t.retry;
      t.state = tsmFill;
      checkfill = true;
    } else {
      release(t);
    }
  }
}

void tsmFillPending(void) {
  if (!checkfill) return;
  checkfill = false;
  for (ReqTSM& t : rtsm) {
    if (t.state != tsmFill) continue;
    t.state = tsmTransmit;
    FillWindow(&t);
  }
}

bool tsmBusy(void) {
  for (const ReqTSM& t : rtsm)
    if (t.state != tsmFree) return true;
  return checkfill;
}
}
