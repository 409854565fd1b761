/*
 * Puts the stack's locking hooks on std::mutex; captureLockGuard probes a mutex with a scoped
 * guard and turns a thrown exception into false.
 */
#include "integration/lock_hooks.h"

#include <cxxabi.h>

#include <typeinfo>

#include "application/logging.h"

extern "C" {

void clearLock(std::mutex*) {}

void captureLock(std::mutex* q) { q->lock(); }

void releaseLock(std::mutex* q) { q->unlock(); }

bool captureLockGuard(std::mutex* q) {
  try {
    std::lock_guard<std::mutex> guard(*q);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    const char* name = type ? type->name() : "null";
    // A leading '*' on the type name is dropped before logging.
    if (*name == '*') ++name;
    makeLog(emergency, name);
    return false;
  }
  return true;
}
}
