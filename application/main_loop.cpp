#include "application/main_loop.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
constexpr int64_t octetMs = 255;
constexpr int64_t longestCarryNs = (longestStepMs - octetMs) * 1000000;
}  // namespace

uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks, int64_t* carryNs) {
  hooks.yield();
  // The time still owed to the stack counts as already spent in this cycle:
  // the wait is shortened by it, and skipped while a whole cycle is owed.
  const int64_t start = hooks.nowNanoseconds() - (carryNs ? *carryNs : 0);
  hooks.work(previous);
  hooks.process();
  const int64_t cycle = hooks.pending() ? busyCycleMs : idleCycleMs;
  int64_t end = hooks.nowNanoseconds();
  const int64_t elapsedMs = (end - start) / 1000000;
  if (elapsedMs < cycle) {
    hooks.waitMs(cycle - elapsedMs);
    end = hooks.nowNanoseconds();
  }
  const int64_t owedNs = end - start;
  const int64_t handedMs = std::min(owedNs / 1000000, octetMs);
  if (carryNs) *carryNs = std::min(owedNs - handedMs * 1000000, longestCarryNs);
  return static_cast<uint8_t>(handedMs);
}

void runMainLoop(const MainLoopHooks& hooks) {
  uint8_t previous = 5;
  int64_t carry = 0;
  for (;;) previous = runMainLoopCycle(previous, hooks, &carry);
}

void sleepMilliseconds(int64_t ms) {
  timespec request{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
  timespec remaining{};
  while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
