#pragma once

#include <cstdint>
#include <functional>

// What one cycle of the main loop drives; the gateway passes the BACnet
// stack's two passes and the real clock, tests pass their own.
struct MainLoopHooks {
  std::function<void()> yield;
  std::function<int64_t()> nowNanoseconds;
  std::function<void(uint8_t elapsedMs)> work;  // timer and receive pass
  std::function<void()> process;                // processing pass
  std::function<void(int64_t ms)> sleepMs;
};

// Runs one cycle: work(previous), process(), then, when the two passes took
// 4 ms or less, sleeps for the rest of 5 ms. Returns the cycle's length in
// milliseconds modulo 256, which the next cycle hands to work().
uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks);

// Cycles for ever, starting with 5 ms as the previous cycle's length.
[[noreturn]] void runMainLoop(const MainLoopHooks& hooks);

// Sleeps the whole time even when signals interrupt the sleep.
void sleepMilliseconds(int64_t ms);

// Monotonic nanoseconds, so that a change of the wall clock does not distort
// the periods the stack's timers count.
int64_t monotonicNanoseconds();
