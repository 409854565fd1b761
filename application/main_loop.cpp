#include "application/main_loop.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {
constexpr int64_t octetMs = 255;
constexpr int64_t nsPerMs = 1000000;
}  // namespace

void MainLoop::handOver(int64_t ms) const {
  // Only a clock that went back ends a cycle before its start (a test's:
  // CLOCK_MONOTONIC cannot): no time passed that the timers could count.
  ms = std::max<int64_t>(ms, 0);
  if (ms > longestStepMs) {
    hooks_.countStallMs(ms - longestStepMs);
    ms = longestStepMs;
  }
  do {
    const int64_t step = std::min(ms, octetMs);
    hooks_.work(static_cast<uint8_t>(step));
    ms -= step;
  } while (ms > 0);
}

int64_t MainLoop::runCycle() {
  const int64_t start = startNs_ ? *startNs_ : hooks_.nowNanoseconds();
  hooks_.yield();
  handOver(previousMs_);
  hooks_.process();
  const int64_t cycle = hooks_.pending() ? busyCycleMs : idleCycleMs;
  int64_t end = hooks_.nowNanoseconds();
  // A clock that reads less than the start (a test's) waits one cycle, not more.
  const int64_t elapsedMs = std::max<int64_t>((end - start) / nsPerMs, 0);
  if (elapsedMs < cycle) {
    hooks_.waitMs(cycle - elapsedMs);
    end = hooks_.nowNanoseconds();
  }
  previousMs_ = (end - start) / nsPerMs;
  startNs_ = start + previousMs_ * nsPerMs;
  return previousMs_;
}

void MainLoop::runUntil(const std::function<bool()>& done) {
  while (!done()) runCycle();
}

void runMainLoop(const MainLoopHooks& hooks) {
  MainLoop loop(hooks);
  for (;;) loop.runCycle();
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
