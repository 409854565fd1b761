#pragma once

#include "application/main_loop.h"

// Starts the BACnet stack on its one port, BACnet/IP. The gateway goes on
// when the port does not open: the stack keeps trying it.
void startBACnetStack();

// The main loop's hooks that drive the stack: frWork and frMain, the
// monotonic clock, a yield and the 5 ms sleep.
MainLoopHooks stackLoopHooks();
