#pragma once

#include "application/main_loop.h"

// Starts the BACnet stack on its one port, BACnet/IP. The gateway goes on
// when the port does not open: the stack keeps trying it.
void startBACnetStack();

// The main loop's hooks that drive the stack: frWork and frMain, the
// monotonic clock, a yield, frPending, and a wait that ends when the BACnet
// socket has a datagram or another thread has handed the stack a request.
MainLoopHooks stackLoopHooks();

// That wait: at most ms milliseconds on the descriptors given (a negative
// one is ignored); true when one became readable.
bool waitForReadable(int first, int second, int64_t ms);
