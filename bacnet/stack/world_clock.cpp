/*
 * A 64-bit millisecond counter; a deadline is now plus a delay, reached once the counter catches
 * up.
 */
#include "bacnet/stack/world_clock.h"

extern "C" {

uint64_t frWorldTimeMs = 0;

void frWorldAdvanceMs(uint64_t ms) { frWorldTimeMs += ms; }

uint64_t frWorldDeadlineAfterMs(uint64_t ms) { return frWorldTimeMs + ms; }

bool frWorldReached(uint64_t dueMs) { return frWorldTimeMs >= dueMs; }
}
