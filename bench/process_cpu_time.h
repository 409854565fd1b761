#pragma once

// The CPU time the whole process has used, in milliseconds: what a
// benchmark step costs besides its wall time, the library's threads
// included.

#include <time.h>

inline double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}
