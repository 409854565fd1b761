#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// What one cycle of the main loop drives; the gateway passes the BACnet
// stack's passes, the real clock and a wait on the stack's socket, tests
// pass their own.
struct MainLoopHooks {
  std::function<void()> yield;
  // Monotonic nanoseconds: a change of the wall clock does not move it, and
  // a stall of the process counts whole (the cycle after it hands the part
  // beyond longestStepMs to countStallMs()).
  std::function<int64_t()> nowNanoseconds;
  std::function<void(uint8_t elapsedMs)> work;  // timer and receive pass (frWork)
  // Counts the time beyond what work() is handed in a cycle, a stall of the
  // process (frCountStallMs).
  std::function<void(int64_t ms)> countStallMs;
  std::function<void()> process;  // processing pass
  // Whether the stack has work on its timers (frPending).
  std::function<bool()> pending;
  // Waits at most ms milliseconds, less when a datagram arrives or another
  // thread hands the stack a request.
  std::function<void(int64_t ms)> waitMs;
};

// The cycle length while the stack has work pending, and that of an idle
// stack.
inline constexpr int64_t busyCycleMs = 5;
inline constexpr int64_t idleCycleMs = 250;

// The most a cycle hands to work(): an idle cycle whose wait ends a second
// late, or passes of a second. Anything longer is a stall of the process: the
// rest goes to countStallMs(), which the timers waiting on a peer do not count.
inline constexpr int64_t longestStepMs = idleCycleMs + 1000;

// The main loop's cycles over one set of hooks, each handing the stack the
// length of the one before it (busyCycleMs before the first).
//
// A cycle begins where the one before it ended: at that cycle's last clock
// read, less the fraction of a millisecond it did not hand over (the first
// cycle reads the clock, before its yield). Chained so, the cycles' lengths
// add up to every nanosecond between the first cycle's start and the last
// one's end: nothing that happens between two cycles (the yield, a
// preemption between one cycle's last clock read and the next one's first)
// belongs to no cycle, and fractions of a millisecond from short cycles
// woken by datagrams add up instead of being lost.
class MainLoop {
 public:
  explicit MainLoop(MainLoopHooks hooks) : hooks_(std::move(hooks)) {}

  // Runs one cycle: yields, hands the previous cycle's length to the stack
  // (the part beyond longestStepMs to countStallMs(), then the rest to
  // work() in calls of at most 255 ms, the octet frWork takes; a length
  // below 0, from a clock that went back, as 0), runs process(), then, when
  // the cycle so far took less than its length, waits for the rest of it, at
  // most all of it: busyCycleMs while the stack has work pending, else
  // idleCycleMs; a datagram or a request ends the wait early. Returns the
  // cycle's length in whole milliseconds, from its start to its last clock
  // read, which the next cycle hands over.
  int64_t runCycle();
  // Runs cycles until `done` holds, asked before each cycle.
  void runUntil(const std::function<bool()>& done);

  // Where the next cycle begins; empty before the first.
  std::optional<int64_t> nextStartNs() const { return startNs_; }

 private:
  void handOver(int64_t ms) const;

  MainLoopHooks hooks_;
  int64_t previousMs_ = busyCycleMs;
  std::optional<int64_t> startNs_;
};

// The gateway's loop: cycles for ever.
[[noreturn]] void runMainLoop(const MainLoopHooks& hooks);

// Sleeps the whole time even when signals interrupt the sleep.
void sleepMilliseconds(int64_t ms);

// Monotonic nanoseconds, so that a change of the wall clock does not distort
// the periods the stack's timers count.
int64_t monotonicNanoseconds();
