#pragma once

#include <mutex>

#include "bacnet/stack/porting.h"

// The stack's work lock. Lock order: covLock before frworkmutex; frworkmutex
// before ExpiredInvokeIdMutex, readResponseMutex, bacnetLock and
// whoisResponseMutex; the stack's frmutex and npoolLock are innermost.
extern std::mutex frworkmutex;
