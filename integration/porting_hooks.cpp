#include "integration/porting_hooks.h"

#include "application/logging.h"
#include "integration/lock_hooks.h"

std::mutex frworkmutex;

// The stack's levels pass through to the log unchanged: the two lists must agree.
static_assert(frLogEmergency == int{emergency} && frLogAlert == int{alert} && frLogCritical == int{critical} &&
              frLogError == int{error} && frLogWarning == int{warning} && frLogNotice == int{notice} &&
              frLogDebug == int{debug});

extern "C" {

void fruLog(char* what) { makeLog(notice, what); }

void fruLogLevel(int level, const char* what) { makeLog(level, what); }

void fruWorkLock(void) { captureLock(&frworkmutex); }

void fruWorkUnlock(void) { releaseLock(&frworkmutex); }
}
