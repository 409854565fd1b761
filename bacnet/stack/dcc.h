#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {
// Counts down the Device Communication Control duration.
void dccTimer(byte actualperiod);
}
