#pragma once

extern "C" {
// Handles at most one APDU of the application queue.
void frALpump(void);
}
