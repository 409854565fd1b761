#pragma once

#include <mutex>

// Locking hooks through which the BACnet stack and the integration take their
// mutexes. Plain, non-recursive: a thread must never take a mutex it holds.
extern "C" {
// Nothing to do: the mutexes are ready once constructed.
void clearLock(std::mutex* q);
// Blocks until the mutex is taken; a failing lock raises std::system_error.
void captureLock(std::mutex* q);
void releaseLock(std::mutex* q);
// Takes and at once releases the mutex; false (and a log line naming the
// exception type) when taking it failed.
bool captureLockGuard(std::mutex* q);
}
