#pragma once

#include <stdint.h>

#include "bacnet/stack/fr_types.h"

// The stack's two clocks, and which timers count on which. frWork moves both
// on by the period it is handed; frCountStallMs moves the world clock alone.
// Nothing else moves them: they are read through frStepNowMs and
// frWorldNowMs.
//
// The step clock counts only what frWork is handed: a stall of the process
// (stopped, a VM paused) reaches it as one short step. Timers that pace the
// gateway's own work or wait for a peer's answer run on it (requests and
// their retries, segments, device back-offs, stale bindings, Who-Is pacing,
// the one-second tick and the lines it writes), so that a request made at
// the resume still gets its whole time in real time.
//
// The world clock counts frWork and frCountStallMs alike: every millisecond
// that passed. Timers that mirror a timer a peer keeps in real time run on
// it: the foreign-device registration's time-to-live and its waits (fdr.h),
// a DeviceCommunicationControl duration (dcc.h) and the port's reopening
// (bip.h). A deadline that fell due during a stall fires once, at the first
// frWork after it, to the millisecond.
//
// Both count milliseconds in 64 bits from the start of the process: they
// never wrap, so deadlines and ages are plain comparisons and differences,
// however long the gateway runs.
//
// Every timer is a deadline of its clock's own type, made by that clock's
// "after" (or, from another deadline, "later by") and checked by its
// "reached": a deadline of one clock checked on the other does not compile.
// docs/architecture.md ("Timers") lists every timer of the gateway with its
// kind, and its test finds each deadline the code makes in the row that
// names it. Everything here runs under the work lock.

extern "C" {

// Milliseconds handed to frWork since the process started.
uint64_t frStepNowMs(void);

// A moment on the step clock: when a timer runs out, or, made by
// frStepAfterMs(0), when something happened (frStepSinceMs).
struct frStepDeadline {
  uint64_t atMs;
  bool running;  // false: the timer is not running, and never reached
};

inline constexpr frStepDeadline frStepNotRunning = {0, false};

// The deadline `ms` milliseconds from now.
inline frStepDeadline frStepAfterMs(uint64_t ms) { return frStepDeadline{frStepNowMs() + ms, true}; }

// The deadline `ms` milliseconds after `d`: a timer that runs again from the
// moment it ran out, not from the pass that noticed it, keeps its schedule.
inline frStepDeadline frStepLaterByMs(frStepDeadline d, uint64_t ms) {
  return frStepDeadline{d.atMs + ms, d.running};
}

// Whether the step clock has reached a running deadline.
inline bool frStepReached(frStepDeadline d) { return d.running && frStepNowMs() >= d.atMs; }

// Milliseconds since a moment that has passed: how long something lasted.
inline uint64_t frStepSinceMs(frStepDeadline moment) { return frStepNowMs() - moment.atMs; }

// Milliseconds handed to frWork and frCountStallMs since the process started.
uint64_t frWorldNowMs(void);

struct frWorldDeadline {
  uint64_t atMs;  // frWorldNotRunning's: never reached
};

inline constexpr frWorldDeadline frWorldNotRunning = {UINT64_MAX};

// The deadline `ms` milliseconds from now, on the world clock.
inline frWorldDeadline frWorldAfterMs(uint64_t ms) { return frWorldDeadline{frWorldNowMs() + ms}; }

// Whether the world clock has reached `d`.
inline bool frWorldReached(frWorldDeadline d) { return frWorldNowMs() >= d.atMs; }

// frWork moves both clocks on by its period (frClocksAdvanceMs);
// frCountStallMs only the world clock (frWorldAdvanceMs).
void frClocksAdvanceMs(byte ms);
void frWorldAdvanceMs(uint64_t ms);
}
