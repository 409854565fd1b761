#pragma once

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// BACnet/IP (ASHRAE 135 Annex J) on one non-blocking UDP broadcast socket
// bound to all addresses on the configured port.
//
// Receive: every datagram the socket holds, up to bipPassBudget per call. A
// datagram from the gateway's own address and port (its own broadcasts
// coming back) is dropped as it is read, before anything else looks at it,
// and does not count against the budget. Any other is dropped unless its
// BVLC type is bvlcType and its BVLC length equals the octets received (at
// least bvlcHeader). Foreign-device handling sees every BVLC first (fdr.h);
// then Forwarded-NPDU (at least bvlcForwardedHeader octets) is delivered
// from the original source it carries, and Distribute-Broadcast-To-Network,
// Original-Unicast and Original-Broadcast from the sender (bvlc.h names
// their codes).
// Datagrams the kernel drops at a full receive buffer are counted and
// logged (bip_drops.h).
//
// Transmit: Original-Unicast to the 6-octet MAC address given, or
// Original-Broadcast to OurBcastAddr on the own port (through the BBMD while
// registered as a foreign device). A datagram the socket cannot send is
// counted and logged (bip_send_failures.h).
//
// A socket or bind failure is logged at level 0; the gateway runs on without
// BACnet and the port is tried again every bipReopenSeconds, counted on the
// world clock (clocks.h): a reopening that fell due during a stall of
// the process comes at the first frWork after it.

extern "C" {

// The gateway's IPv4 address, subnet broadcast address and netmask, in network
// order; written by the application before the stack starts.
extern dword OurIP;
extern dword OurBcastAddr;
extern dword OurMask;

extern word BACnetIPport;  // host order; from di.bipudp when the port opens
extern int bipsock;        // -1 while closed
extern bool bipinitialized;

enum : unsigned {
  bipReceiveBuffer = 1498,
  bipReopenSeconds = 60,
  // The socket's receive buffer holds a burst of this many datagrams (the
  // answers of a large site to a global Who-Is) while the passes work
  // through them.
  bipBurstDatagrams = 1000,
  // Datagrams handed on per receive pass. Each waits in the packet pool
  // until the processing pass that follows, so the budget stays well inside
  // the pool's 256 small buffers (and the pass also stops while no buffer of
  // the largest class is free). The costliest datagram, a ReadProperty
  // answered with its sendto, takes about 10 us on the development machine
  // (the stack's own share, bench/receive_bench, is 0.3 to 0.4 us), so 128
  // make a pass of about 1.3 ms: the 5 ms timer cadence holds, and at one
  // pass every 1.5 ms the gateway takes about 85,000 datagrams a second.
  bipPassBudget = 128,
};

bool bipInit(frDevInfo* di);
void bipDeinit(void);
void bipTransmit(octet* da, word dlen, octet* tbuf);
// Sends an already framed BVLC of dlen octets to da.
void bipTransmitBVLC(octet* da, word dlen, octet* tbuf);
// One receive pass (see above).
void biprx(void);
// The deadlines of every frWork: the port's reopening, the foreign-device
// registration (fdr.h).
void bipTimers(void);
// The once-a-second tick: the lines of the drop count (bip_drops.h) and of
// the send failures (bip_send_failures.h), for the tick due at `tick`.
void bipSecond(frStepDeadline tick);
// The own address: OurIP and the UDP port (network order); with bc the
// broadcast address.
void bipGetAddr(octet* maddr, bool bc);

// The receive path after the socket: one datagram of n octets from the IPv4
// address `fromip` (network order) and UDP port `fromport` (host order).
// The socket reader and the tests and fuzzer feed it.
void bipHandleDatagram(const octet* buf, dword n, dword fromip, word fromport);

// When set, every framed datagram goes here instead of the socket (tests and
// benchmarks; ip in network order, port in host order).
typedef void (*bipTransmitHookFn)(const octet* frame, word len, dword ip, word port);
extern bipTransmitHookFn bipTransmitHook;

// When set, biprx reads its datagrams from here instead of the socket (tests):
// the next datagram's length (it may exceed size: only size octets are
// copied, as recvfrom with MSG_TRUNC), or -1 when none waits.
typedef long (*bipReceiveHookFn)(octet* buf, dword size, dword* fromip, word* fromport);
extern bipReceiveHookFn bipReceiveHook;
}
