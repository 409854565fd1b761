#pragma once

#include "bacnet/stack/fr_types.h"

// Segmentation machines (ASHRAE 135 clause 5.4): four, shared by both
// directions. The frame calls the timer step every frWork and the window
// re-send every frMain.

extern "C" {

// Some machine waits in the Fill state for its window to be sent again.
extern bool checkfill;

// Every machine Free.
void tsmReset(void);
// Counts down the segment timers.
void tsmTimers(byte actualperiod);
// Re-sends the windows of the machines in the Fill state.
void tsmFillPending(void);
}
