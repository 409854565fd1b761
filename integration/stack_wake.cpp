/*
 * A process-wide eventfd, created on first call, that wakeStackLoop increments and takeStackWake
 * drains; if creation failed, both do nothing.
 */
#include "integration/stack_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

int stackWakeFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void wakeStackLoop() {
  const uint64_t one = 1;
  if (stackWakeFd() >= 0) (void)!write(stackWakeFd(), &one, sizeof one);
}

bool takeStackWake() {
  uint64_t count = 0;
  return stackWakeFd() >= 0 && read(stackWakeFd(), &count, sizeof count) == sizeof count;
}
