#include "integration/porting_hooks.h"

#include "application/logging.h"
#include "integration/lock_hooks.h"

std::mutex frworkmutex;

extern "C" {

void fruLog(char* what) { makeLog(notice, what); }

void fruLogLevel(int level, const char* what) { makeLog(level, what); }

void fruWorkLock(void) { captureLock(&frworkmutex); }

void fruWorkUnlock(void) { releaseLock(&frworkmutex); }
}
