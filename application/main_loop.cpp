#include "application/main_loop.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
constexpr int64_t octetMs = 255;
constexpr int64_t nsPerMs = 1000000;

void handOver(int64_t ms, const MainLoopHooks& hooks) {
  // Only a clock that went back ends a cycle before its start (a test's:
  // CLOCK_MONOTONIC cannot): no time passed that the timers could count.
  ms = std::max<int64_t>(ms, 0);
  if (ms > longestStepMs) {
    hooks.countStallMs(ms - longestStepMs);
    ms = longestStepMs;
  }
  do {
    const int64_t step = std::min(ms, octetMs);
    hooks.work(static_cast<uint8_t>(step));
    ms -= step;
  } while (ms > 0);
}
}  // namespace

int64_t runMainLoopCycle(int64_t previousMs, const MainLoopHooks& hooks, CycleChain* chain) {
  const int64_t start = chain && chain->startNs ? *chain->startNs : hooks.nowNanoseconds();
  hooks.yield();
  handOver(previousMs, hooks);
  hooks.process();
  const int64_t cycle = hooks.pending() ? busyCycleMs : idleCycleMs;
  int64_t end = hooks.nowNanoseconds();
  const int64_t elapsedMs = (end - start) / nsPerMs;
  if (elapsedMs < cycle) {
    hooks.waitMs(cycle - elapsedMs);
    end = hooks.nowNanoseconds();
  }
  const int64_t lengthMs = (end - start) / nsPerMs;
  if (chain) chain->startNs = start + lengthMs * nsPerMs;
  return lengthMs;
}

void runMainLoop(const MainLoopHooks& hooks) {
  int64_t previous = busyCycleMs;
  CycleChain chain;
  for (;;) previous = runMainLoopCycle(previous, hooks, &chain);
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
