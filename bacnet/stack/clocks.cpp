#include "bacnet/stack/clocks.h"

namespace {

// Moved by the two calls below alone.
uint64_t stepTimeMs = 0;
uint64_t worldTimeMs = 0;

}  // namespace

extern "C" {

uint64_t frStepNowMs(void) { return stepTimeMs; }

uint64_t frWorldNowMs(void) { return worldTimeMs; }

void frClocksAdvanceMs(byte ms) {
  stepTimeMs += ms;
  worldTimeMs += ms;
}

void frWorldAdvanceMs(uint64_t ms) { worldTimeMs += ms; }
}
