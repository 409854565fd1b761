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
// stack: within the 255 ms one octet of elapsed time carries, with room for
// a wait that ends a little late.
inline constexpr int64_t busyCycleMs = 5;
inline constexpr int64_t idleCycleMs = 250;

// Runs one cycle: work(previous), process(), then, when the two passes took
// less than the cycle, waits for the rest of it: 5 ms while the stack has
// work pending, else 250 ms; a datagram or a request ends the wait early.
// Returns the cycle's length in milliseconds modulo 256, which the next
// cycle hands to work(). Cycles woken by a datagram may last less than a
// millisecond: with carryNs, the part of a millisecond a cycle leaves over
// is counted into the next one, so that the stack's timers keep running
// under steady traffic.
uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks, int64_t* carryNs = nullptr);

// Cycles for ever, starting with 5 ms as the previous cycle's length.
[[noreturn]] void runMainLoop(const MainLoopHooks& hooks);

// Sleeps the whole time even when signals interrupt the sleep.
void sleepMilliseconds(int64_t ms);

// Monotonic nanoseconds, so that a change of the wall clock does not distort
// the periods the stack's timers count.
int64_t monotonicNanoseconds();
