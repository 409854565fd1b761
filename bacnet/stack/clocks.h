#pragma once

#include <stdint.h>

#include "bacnet/stack/fr_types.h"

// The stack's two clocks, and which timers count on which. frWork moves both
// on by the period it is handed; frCountStallMs moves the world clock alone.
// Nothing else moves them.
//
// The step clock (frStepTimeMs) counts only what frWork is handed: a stall
// of the process (stopped, a VM paused) reaches it as one short step. Timers
// that pace the gateway's own work or wait for a peer's answer run on it
// (requests and their retries, segments, device back-offs, Who-Is pacing,
// the one-second tick), so that a request made at the resume still gets its
// whole time in real time.
//
// The world clock (frWorldTimeMs) counts frWork and frCountStallMs alike:
// every millisecond that passed. Timers that mirror a timer a peer keeps in
// real time run on it: the foreign-device registration's time-to-live and
// its waits (fdr.h), a DeviceCommunicationControl duration (dcc.h) and the
// port's reopening (bip.h). A deadline that fell due during a stall fires
// once, at the first frWork after it, to the millisecond.
//
// Every timer is a deadline of its clock's own type, made by that clock's
// "after" and checked by its "reached": a deadline of one clock checked on
// the other does not compile. docs/architecture.md ("Timers") lists every
// timer of the gateway with its kind, and its test names each file that
// makes a deadline. Everything here runs under the work lock.

extern "C" {

// Milliseconds handed to frWork since the process started. 32 bits: it wraps
// after 49.7 days, so step times are compared only by frStepReached.
extern dword frStepTimeMs;

// A moment on the step clock: when a timer runs out, or, made by
// frStepAfterMs(0), when something happened (frStepSinceMs).
struct frStepDeadline {
  dword atMs;
  bool running;  // false: the timer is not running, and never reached
};

inline constexpr frStepDeadline frStepNotRunning = {0, false};

// The deadline `ms` milliseconds from now; at most 2^31 - 1 (24.8 days).
inline frStepDeadline frStepAfterMs(dword ms) { return frStepDeadline{frStepTimeMs + ms, true}; }

// The deadline `ms` milliseconds after `d`: a timer that runs again from the
// moment it ran out, not from the pass that noticed it, keeps its schedule.
inline frStepDeadline frStepLaterByMs(frStepDeadline d, dword ms) { return frStepDeadline{d.atMs + ms, d.running}; }

// Whether the step clock has reached a running deadline: by the signed
// difference, so across the wrap; a deadline is reached from its moment
// until 24.8 days after it (one checked later than that reads as not
// reached), and one more than 24.8 days ahead cannot be made.
inline bool frStepReached(frStepDeadline d) { return d.running && (int32_t)(frStepTimeMs - d.atMs) >= 0; }

// Milliseconds since a moment that has passed (up to 49.7 days, then it
// wraps): how long something lasted, for a log line.
inline dword frStepSinceMs(frStepDeadline moment) { return frStepTimeMs - moment.atMs; }

// Milliseconds handed to frWork and frCountStallMs since the process started.
// 64 bits: it never wraps.
extern uint64_t frWorldTimeMs;

struct frWorldDeadline {
  uint64_t atMs;  // frWorldNotRunning's: never reached
};

inline constexpr frWorldDeadline frWorldNotRunning = {UINT64_MAX};

// The deadline `ms` milliseconds from now, on the world clock.
inline frWorldDeadline frWorldAfterMs(uint64_t ms) { return frWorldDeadline{frWorldTimeMs + ms}; }

// Whether the world clock has reached `d`.
inline bool frWorldReached(frWorldDeadline d) { return frWorldTimeMs >= d.atMs; }

// frWork moves both clocks on by its period (frClocksAdvanceMs);
// frCountStallMs only the world clock (frWorldAdvanceMs).
void frClocksAdvanceMs(byte ms);
void frWorldAdvanceMs(uint64_t ms);
}
