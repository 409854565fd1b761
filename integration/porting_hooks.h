#pragma once

#include <mutex>

#include "bacnet/stack/porting.h"
#include "integration/stack_wake.h"

// The stack's work lock; its place in the lock order: docs/architecture.md.
extern std::mutex frworkmutex;

// Holds the work lock for one call into the stack from an application
// thread (a client request, a Who-Is); on release it wakes the main loop,
// which may be waiting long while the stack was idle, to run the passes
// that carry the request on.
class StackWorkLock {
 public:
  StackWorkLock() { fruWorkLock(); }
  ~StackWorkLock() {
    fruWorkUnlock();
    wakeStackLoop();
  }
  StackWorkLock(const StackWorkLock&) = delete;
  StackWorkLock& operator=(const StackWorkLock&) = delete;
};
