#pragma once

#include <stdint.h>

// The stack's two clocks, and which timers count on which.
//
// The step clock (frStepTimeMs, transactions.h) counts only what frWork is
// handed: a stall of the process (stopped, a VM paused) reaches it as one
// short step. Timers that pace the gateway's own work or wait for a peer's
// answer run on it (requests and their retries, segments, device back-offs,
// Who-Is pacing, the one-second tick), so that a request made at the resume
// still gets its whole time in real time.
//
// The world clock (frWorldTimeMs) counts frWork and frCountStallMs alike:
// every millisecond that passed. Timers that mirror a timer a peer keeps in
// real time run on it: the foreign-device registration's time-to-live and
// its waits (fdr.h), a DeviceCommunicationControl duration (dcc.h) and the
// port's reopening (bip.h). Each is a deadline, checked by its layer on every
// frWork; a deadline that fell due during a stall fires once, at the first
// frWork after it, to the millisecond.
//
// docs/architecture.md ("Timers") lists every timer of the gateway with its
// kind. Everything here runs under the work lock.

extern "C" {

// Milliseconds handed to frWork and frCountStallMs since the process started.
// 64 bits: it never wraps.
extern uint64_t frWorldTimeMs;

// The deadline of a timer that is not running: never reached.
enum : uint64_t { frNoDeadline = UINT64_MAX };

// The world clock moves on by `ms` milliseconds (frWork, frCountStallMs).
void frWorldAdvanceMs(uint64_t ms);
// The deadline `ms` milliseconds from now, on the world clock.
uint64_t frWorldDeadlineAfterMs(uint64_t ms);
// Whether the world clock has reached `dueMs`.
bool frWorldReached(uint64_t dueMs);
}
