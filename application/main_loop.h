#pragma once

#include <cstdint>
#include <functional>

// What one cycle of the main loop drives; the gateway passes the BACnet
// stack's two passes, the real clock and a wait on the stack's socket, tests
// pass their own.
struct MainLoopHooks {
  std::function<void()> yield;
  std::function<int64_t()> nowNanoseconds;
  std::function<void(uint8_t elapsedMs)> work;  // timer and receive pass
  std::function<void()> process;                // processing pass
  // Whether the stack has work on its timers (frPending).
  std::function<bool()> pending;
  // Waits at most ms milliseconds, less when a datagram arrives or another
  // thread hands the stack a request.
  std::function<void(int64_t ms)> waitMs;
};

// The cycle length while the stack has work pending, and that of an idle
// stack: within the 255 ms one octet of elapsed time carries, so that a wait
// ending a little late is handed over in one cycle.
inline constexpr int64_t busyCycleMs = 5;
inline constexpr int64_t idleCycleMs = 250;

// Runs one cycle: work(previous), process(), then, when the two passes took
// less than the cycle, waits for the rest of it: 5 ms while the stack has
// work pending, else 250 ms; a datagram or a request ends the wait early.
// Returns what the next cycle hands to work(): the cycle's length in whole
// milliseconds, at most 255 (what the octet holds).
//
// With carryNs, what a cycle does not hand over (a fraction of a millisecond
// after a short cycle woken by a datagram, the rest past 255 ms after a late
// wake-up or a slow pass) is owed to the stack and counted into the next
// cycles, so that over a run of ordinary cycles the sum handed equals the
// time that passed: the stack's timers keep time when cycles take 300 ms to
// a second under load. What is owed shortens the next wait, and a cycle
// owing a whole cycle's length or more does not wait at all.
//
// What is owed is bounded: a cycle hands the stack at most longestStepMs in
// all, 255 ms at once and the rest carried; anything longer is dropped. Only
// a stall of the whole process takes that long (stopped and continued, a VM
// paused, a board starved, a write that blocked under the work lock), and
// handing its seconds over would replay them within a few milliseconds of
// real time: a request opened at the resume would run through its APDU
// timeout and every retry before its device could answer, and the
// one-second tick would fire once per second of the stall, sending a
// foreign-device registration for every TTL it spanned and giving up on its
// unanswered repeats. Dropped, a stall is one step of at most a second to
// the stack's timers, shorter than any APDU timeout (3 s at least) or
// registration wait: nothing fires more than once for it, and a request
// opened after it has its whole APDU timeout in real time.
inline constexpr int64_t longestStepMs = 1000;
uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks, int64_t* carryNs = nullptr);

// Cycles for ever, starting with 5 ms as the previous cycle's length.
[[noreturn]] void runMainLoop(const MainLoopHooks& hooks);

// Sleeps the whole time even when signals interrupt the sleep.
void sleepMilliseconds(int64_t ms);

// Monotonic nanoseconds, so that a change of the wall clock does not distort
// the periods the stack's timers count.
int64_t monotonicNanoseconds();
