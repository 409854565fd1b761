#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {
// The gateway's IPv4 address, subnet broadcast address and netmask, in network
// order; written by the application before the stack starts.
extern dword OurIP;
extern dword OurBcastAddr;
extern dword OurMask;
}
