#pragma once

#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/transactions.h"

// The window on requests in flight: how many confirmed requests of devices
// that answer may be open at once, all devices together. It follows what the
// devices answer, additive increase and multiplicative decrease:
//
//   - it starts at frWindowLargest (192 = 256 - 64) and grows back by one
//     with every answer. Devices that have not answered yet are paced by
//     their own share (below), so a lower start would protect nothing: the
//     answers to the first reads of 128 devices would have lifted it to its
//     largest before their subscriptions start;
//   - it halves, never below frWindowFloor (16), when a request it counts
//     leaves its first attempt unanswered for the APDU timeout, while the
//     retries may still save the request; that request's later
//     retransmissions and its time-out say nothing new;
//   - a batch of requests that went unanswered together cuts it once: only
//     a request opened after the last cut can cut it again, so it halves at
//     most once per APDU timeout. While the answers stay away it halves
//     again each time requests opened after the last cut go unanswered in
//     their turn: 192, 96, 48, 24, 16. Once answers come back, each frees
//     its place and adds one: while requests wait it doubles with every
//     round trip, 16 to 192 in four. A request the window refuses is
//     refused as one that finds no invoke id free (frRcNoInvokeID): the
//     caller waits for one.
//
// Devices that have not answered (their requests counted in quietRequests)
// are bounded apart, frQuietRequests together, and not counted here: a few
// silent devices cannot hold the window, and the window at its largest
// plus their share never exceeds the frMaxRequests invoke ids. A device that
// answered and goes silent cuts the window through the requests it had open
// then (their first attempts left unanswered, a cut per APDU timeout at
// most) until its back-off starts; its probes after that are quiet requests.
//
// All under the work lock, like the rest of the stack.

extern "C" {

enum : word {
  frWindowFloor = 16,
  frWindowLargest = (unsigned)frMaxRequests - (unsigned)frQuietRequests,
};

extern word frWindow;      // requests of devices that answer that may be open now
extern word frWindowOpen;  // requests open that it counts
extern word frWindowCuts;  // cuts since start-up (wraps)

void frWindowReset(void);
// Whether one more request may open now.
bool frWindowAdmits(void);
// A request it counts opened: the cut count to keep with it for
// frWindowFirstTryUnanswered.
word frWindowOpened(void);
// A request it counts ended (answered, failed or timed out).
void frWindowClosed(void);
// An answer came to a request of the gateway.
void frWindowAnswered(void);
// A request it counts, opened when the cut count was `cutsAtOpen`, had no
// answer to its first attempt within the APDU timeout: halves the window
// unless it was cut since.
void frWindowFirstTryUnanswered(word cutsAtOpen);
}
