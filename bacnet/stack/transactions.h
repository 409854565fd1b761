#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

extern "C" {
// A remote device's binding: instance and address.
struct frBACnetdevice {
  dword devinst;  // 0xFFFFFFFF: free slot
  frSource src;   // slen 255: binding pending
  word vendorid;
};

void frRequestsReset(void);
void frBindingsReset(void);
void frRequestTimers(byte actualperiod);
}
