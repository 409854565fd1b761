#pragma once

// Two devices that announce one device instance from different addresses:
// each I-Am rebinds the instance to its sender, so the gateway's requests go
// to whichever spoke last. fraIAm hands every I-Am here; for an instance in
// the binding table, an address that differs from the one it last came from
// is logged at the warning level with both addresses, once for each pair.
//
// Called on the main thread under the work lock (as fraIAm is).

#include "bacnet/stack/transactions.h"

void noteAnnouncedAddress(const frBACnetdevice& announced);
// Forgets the addresses seen and the pairs logged (tests).
void resetAnnouncedAddresses();
