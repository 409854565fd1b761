#include "application/main_loop.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace {
uint8_t elapsedOctet(int64_t startNs, int64_t nowNs) {
  int64_t ms = (nowNs - startNs) / 1000000;
  return static_cast<uint8_t>(ms);  // modulo 256
}
}  // namespace

uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks) {
  hooks.yield();
  const int64_t start = hooks.nowNanoseconds();
  hooks.work(previous);
  hooks.process();
  uint8_t elapsed = elapsedOctet(start, hooks.nowNanoseconds());
  if (elapsed > 4) return elapsed;
  hooks.sleepMs(5 - elapsed);
  return elapsedOctet(start, hooks.nowNanoseconds());
}

void runMainLoop(const MainLoopHooks& hooks) {
  uint8_t previous = 5;
  for (;;) previous = runMainLoopCycle(previous, hooks);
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
