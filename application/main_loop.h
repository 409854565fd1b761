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
// With carryNs nothing is lost: what a cycle does not hand over (a fraction
// of a millisecond after a short cycle woken by a datagram, everything past
// 255 ms after a late wake-up or a stall) is owed to the stack and counted
// into the next cycles, so that over any run the sum handed equals the time
// that passed. What is owed shortens the next wait, and a cycle owing a whole
// cycle's length or more does not wait at all: after a stall of 5 s the
// stack catches up within about 20 cycles of no waiting (255 ms each, in
// microseconds) instead of 5 ms a cycle over minutes of idle cycles, and its
// timers run late by at most one cycle once caught up. Timers that the stall
// delayed then fire in their order within those cycles. Only passes that
// themselves take longer than 255 ms, cycle after cycle, let the debt grow.
uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks, int64_t* carryNs = nullptr);

// Cycles for ever, starting with 5 ms as the previous cycle's length.
[[noreturn]] void runMainLoop(const MainLoopHooks& hooks);

// Sleeps the whole time even when signals interrupt the sleep.
void sleepMilliseconds(int64_t ms);

// Monotonic nanoseconds, so that a change of the wall clock does not distort
// the periods the stack's timers count.
int64_t monotonicNanoseconds();
