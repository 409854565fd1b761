#pragma once

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/npool.h"

// Segmentation (ASHRAE 135 clause 5.4): messages longer than the peer's
// maximum APDU go out in segments, and segmented messages from peers are
// reassembled. Four machines serve both directions.
//
// Sending. bagTransmit is the one send path of bag-built messages (the NPCI
// written by bagRSVP, the APDU after it). It sends the message whole when
// its APDU fits the peer's maximum APDU, segments it when both this device
// (di.segmentation both or transmit) and the peer (src->segmentation, with
// src->maxsegs segments) allow it, and otherwise refuses it: a request gets
// a negative code, a response is answered with an Abort to the peer (the
// result is then 0). The first segment goes at once; each window after it
// goes when the peer's SegmentACK arrives, with the window size the peer
// acknowledged, clamped to 1..di.windowsize. A window that is not
// acknowledged within the segment timeout is sent again up to the APDU
// retries times (frApduSegmentTimeoutMs, frApduRetries: transactions.h;
// counted afresh after every acknowledgement that moves on); after that the
// machine is released without a report: a request is reported by its own
// time-out (transactions.h).
//
// Receiving. HandleSegmentedRcv reassembles a segmented Confirmed-Request
// (server side) or ComplexACK (client side) when di.segmentation is both or
// receive; the dispatcher aborts segmented messages otherwise. At most
// di.max_seg_accepted segments are taken; the finished message goes to the
// confirmed-request dispatcher or the acknowledgement decoder like an
// unsegmented one.
//
// A machine belongs to one transaction: the peer's address (port, SNET, MAC
// and, behind a router, SADR), the invoke id, and whose invoke id it is (the
// gateway's requests and their ComplexACKs, or the peer's requests and the
// gateway's ComplexACKs). Everything runs under the work lock.
//
// Client requests built in a bag go out through frSendConfirmedBag:
//   frSource* to;
//   int id = frOpenRequest(device, service, nullptr, &to);   // transactions.h
//   if (id < 0) return id;
//   bag b; bagInit(&b);
//   if (bagNew(&b) || bagRSVP(&b, to, true) || ...APDU with invoke id `id`...) {
//     bagEmpty(&b); FreeClientInvokeID(id); return frRcNoMemory;
//   }
//   int rc = frSendConfirmedBag(to, &b, (word)id);   // consumes the bag
//   return rc < 0 ? rc : id;                         // the slot is already released on rc < 0

extern "C" {

// di.segmentation
enum ssSegmentation : byte { ssBoth = 0, ssTransmit = 1, ssReceive = 2, ssNone = 3 };

enum TSMstates : byte { tsmFree = 0, tsmReceive = 1, tsmTransmit = 2, tsmFill = 3 };

enum : unsigned {
  frMaxTSM = 4,
  frLargestWindow = 127,  // the largest window a peer may propose
  frOwnSegmentedLength = 65535,  // the longest message this device segments
};

struct ReqTSM {
  octet* apdu;         // transmit: the whole message (NPCI and APDU), owned; receive: the APDU so far
  octet* npduwork;     // transmit: where each segment is built (segment size + 24 octets)
  octet* apduwork;     // the APDU header inside npduwork
  octet* apdupayload;  // the segment payload inside npduwork
  dword rsize;         // transmit: length of the message; receive: octets reassembled
  dword lastbase;      // offset in apdu of the next payload to send
  dword initialbase;   // offset in apdu of the first payload of the current window
  // When the segment timer runs out; not running while a Fill machine waits
  // for frMain to send its window again.
  frStepDeadline segmentTimeoutAt;
  frSource src;        // the peer
  word segmentsize;    // largest APDU per segment
  word payloadsize;    // payload octets per segment
  byte state;          // TSMstates
  bool re;             // data expecting reply, on everything sent
  octet invokeid;
  octet lastseq;       // transmit: next sequence number to send; receive: last in-order number
  octet initialseq;    // first sequence number of the current window
  octet windowsize;    // actual window size
  octet retry;         // window re-sends done
  octet duplicatecount;  // duplicates ignored in the current window
};

extern ReqTSM rtsm[frMaxTSM];
// Some machine waits in the Fill state for its window to be sent again.
extern bool checkfill;

// (seqA - seqB) modulo 256 is below w (taken modulo 256).
bool InWindow(octet seqA, octet seqB, int w);
// (last - first) modulo 256 is at most `window` and seqA lies from first to last.
bool DuplicateInWindow(octet seqA, octet first, octet last, octet window);

// Sends the bag to src as described above; `re` is true for a request. The
// bag is consumed either way. Returns 0, or for a request frRcTooLarge
// (longer than the peer or this device can take), frRcNoTSM (no free
// machine) or frRcNoMemory.
int bagTransmit(frSource* src, bag* b, bool re);

// Whether a request whose APDU is `alen` octets long needs segments to reach
// a peer that accepts `smax` octets (0, or more than the port carries: the
// port's largest APDU).
bool CheckForSeg(byte port, word smax, word alen);

// Sends a confirmed request built in a bag, for the request slot `id` that
// frOpenRequest claimed (its value bag stays the caller's on failure): whole,
// kept in the slot for its retries, when it fits the peer's maximum APDU,
// else in segments. Consumes the bag. 0, or frRcTooLarge, frRcNoTSM or
// frRcNoMemory after the slot was released.
int frSendConfirmedBag(frSource* to, bag* b, word id);

// The first Free machine, or null.
ReqTSM* GetTSM(void);
// A machine transmits to src under this invoke id, for one of the gateway's
// requests (ownRequest) or for a response to one of the peer's.
bool MatchTSM(const frSource* src, octet invokeid, bool ownRequest);

// Sends the current window of a transmitting machine.
void FillWindow(ReqTSM* ht);

// A SegmentACK received (am->apdu, am->nlen octets).
void HandleSegmentACK(frNpacket* am);

// One segment of a Confirmed-Request or ComplexACK received. 0, or the error
// word the dispatcher answers with: frErrAbortBufferOverflow (no machine,
// too many segments, no memory), frErrAbortInvalidApdu (a transaction that
// does not start with segment 0), frErrRejectParameterOutOfRange (a proposed
// window of 0 or above frLargestWindow), frErrInvalidTag (a segment shorter
// than its header).
dword HandleSegmentedRcv(dword vdev, frNpacket* am);

// A Reject or Abort ended the transaction: the machine of that peer and
// invoke id (the gateway's request when ownRequest) is released.
void tsmEndTransaction(const frSource* from, octet invokeid, bool ownRequest);

// Every machine Free, its buffers released.
void tsmReset(void);
// The segment timers of frWork, on the step clock it has moved on.
void tsmTimers(void);
// Re-sends the windows of the machines in the Fill state (frMain).
void tsmFillPending(void);
// Whether any segmentation machine is in use.
bool tsmBusy(void);
}
