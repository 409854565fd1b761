#pragma once

#include "bacnet/stack/burst_line.h"
#include "bacnet/stack/fr_types.h"

// Datagrams the kernel dropped because the BACnet/IP socket's receive buffer
// was full. The socket asks for SO_RXQ_OVFL, so every datagram read after a
// drop carries the socket's running drop count; the receive pass hands each
// count here, and the one-second tick turns them into warning lines
// (burst_line.h): one per burst, with the datagrams lost since the last line,
// a second after the count stops growing; never more than one line per
// bipDropsLineSeconds, so a flood that goes on writes one line a period, each
// with its count. Drops after the last datagram of a burst are counted once a
// datagram arrives behind them.

extern "C" {

enum : unsigned { bipDropsLineSeconds = frBurstLineSeconds };

// A datagram's drop count (the kernel's running count for the socket, which
// wraps at 2^32).
void bipDropsSeen(dword count);
// The one-second tick that was due at `tick`: writes the line when one is
// due.
void bipDropsSecond(frStepDeadline tick);
// A new socket counts from 0: forgets the old socket's count.
void bipDropsReset(void);
}
