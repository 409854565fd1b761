#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {
void whoisTimers(byte actualperiod);
}
