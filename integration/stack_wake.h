#pragma once

// Wakes the main loop's wait between stack passes when another thread has
// handed the stack a request (StackWorkLock signals it on release), so that
// the request goes out at once even while the loop waits long on an idle
// stack. An eventfd: the loop polls stackWakeFd() beside the BACnet socket
// and clears it with takeStackWake().

// The descriptor to poll (readable once woken); made on first use.
int stackWakeFd();
void wakeStackLoop();
// Clears the wake-up; true when there was one.
bool takeStackWake();
