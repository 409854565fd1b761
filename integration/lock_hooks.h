#pragma once

#include <mutex>

#include "bacnet/stack/porting.h"

// Locking hooks through which the BACnet stack and the integration take their
// mutexes (declared in bacnet/stack/porting.h): clearLock does nothing, as the
// mutexes are ready once constructed; captureLock blocks until the mutex is
// taken (a failing lock raises std::system_error); releaseLock releases it.
// Plain, non-recursive: a thread must never take a mutex it holds.
extern "C" {
// Takes and at once releases the mutex; false (and a log line naming the
// exception type) when taking it failed.
bool captureLockGuard(std::mutex* q);
}
