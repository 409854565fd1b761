#include "bacnet/stack/clocks.h"

extern "C" {

dword frStepTimeMs = 0;
uint64_t frWorldTimeMs = 0;

void frClocksAdvanceMs(byte ms) {
  frStepTimeMs += ms;
  frWorldTimeMs += ms;
}

void frWorldAdvanceMs(uint64_t ms) { frWorldTimeMs += ms; }
}
