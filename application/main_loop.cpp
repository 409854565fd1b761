#include "application/main_loop.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
constexpr int64_t octetMs = 255;

void handOver(int64_t ms, const MainLoopHooks& hooks) {
  if (ms > longestStepMs) {
    hooks.stalled(ms - longestStepMs);
    ms = longestStepMs;
  }
  do {
    const int64_t step = std::min(ms, octetMs);
    hooks.work(static_cast<uint8_t>(step));
    ms -= step;
  } while (ms > 0);
}
}  // namespace

int64_t runMainLoopCycle(int64_t previousMs, const MainLoopHooks& hooks, int64_t* carryNs) {
  hooks.yield();
  // The fraction still owed counts as already spent in this cycle.
  const int64_t start = hooks.nowNanoseconds() - (carryNs ? *carryNs : 0);
  handOver(previousMs, hooks);
  hooks.process();
  const int64_t cycle = hooks.pending() ? busyCycleMs : idleCycleMs;
  int64_t end = hooks.nowNanoseconds();
  const int64_t elapsedMs = (end - start) / 1000000;
  if (elapsedMs < cycle) {
    hooks.waitMs(cycle - elapsedMs);
    end = hooks.nowNanoseconds();
  }
  const int64_t lengthNs = end - start;
  if (carryNs) *carryNs = lengthNs % 1000000;
  return lengthNs / 1000000;
}

void runMainLoop(const MainLoopHooks& hooks) {
  int64_t previous = 5;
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
