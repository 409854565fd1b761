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

uint8_t runMainLoopCycle(uint8_t previous, const MainLoopHooks& hooks, int64_t* carryNs) {
  hooks.yield();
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
  if (carryNs) *carryNs = (end - start) % 1000000;
  return elapsedOctet(start, end);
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
