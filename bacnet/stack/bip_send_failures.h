#pragma once

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr_types.h"

// Datagrams the BACnet/IP socket could not send: sendto refused them (a
// destination the kernel will not send to, such as UDP port 0; no route; a
// full send buffer), so they are lost. Each is counted as it fails, and the
// one-second tick turns the count into warning lines as it does the
// receive side's drops (bip_drops.h, burst_line.h): one per burst, at most
// one a minute, each with the datagrams lost since the line before, and the
// destination and reason of the last.

extern "C" {

// A datagram to `ip` (network order) and `port` (host order) failed with
// errno `error`.
void bipSendFailed(int error, dword ip, word port);
// The one-second tick that was due at `tick`: writes the line when one is
// due.
void bipSendFailuresSecond(frStepDeadline tick);
// A new socket counts from 0.
void bipSendFailuresReset(void);
}
