#pragma once

// The porting hooks: what the stack needs from the system it runs in. The
// stack declares them here and never includes anything of the application;
// the application defines them (integration/porting_hooks.cpp and
// integration/lock_hooks.cpp). All have C linkage.

#include <stddef.h>

#include <mutex>

extern "C" {

// A zero-filled block of `nbytes` octets, or null when memory is short. Every
// caller handles null (error word frErrNoMemory, a Reject or Abort, or
// frRcNoMemory).
void* fruMalloc(size_t nbytes);
// Releases a block from fruMalloc; null is ignored.
void fruFree(void* p);

// The levels of log lines: emergency to notice as syslog numbers them (0 to
// 5); the lowest, debug, is 6, the number syslog gives to info.
enum : int {
  frLogEmergency = 0,
  frLogAlert = 1,
  frLogCritical = 2,
  frLogError = 3,
  frLogWarning = 4,
  frLogNotice = 5,
  frLogDebug = 6,
};

// One log line at level notice; `what` is never null. The stack itself never
// calls it: every line it writes goes through frLogf (log_line.h) to
// fruLogLevel. The application still defines it, as the contract names it.
void fruLog(char* what);
// One log line at the given level (frLogEmergency .. frLogDebug).
void fruLogLevel(int level, const char* what);

// The work lock (frworkmutex): serialises everything that enters the stack.
// frWork and frMain take it themselves; every other entry point is called
// with it held. Never taken again by a callback.
void fruWorkLock(void);
void fruWorkUnlock(void);

// The lock hooks over the stack's inner mutexes (frmutex, npoolLock): taken
// only while the work lock is held, never together.
void clearLock(std::mutex* q);
void captureLock(std::mutex* q);
void releaseLock(std::mutex* q);
}
