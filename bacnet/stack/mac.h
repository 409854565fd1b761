#pragma once

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// The port multiplexer: a port-numbered interface over the datalinks. This
// stack has one port, 0, BACnet/IP; every function answers only for port 0
// once it is the home port, and returns 0 or does nothing for any other.

extern "C" {

enum : word { bipMaxAPDU = 1476, bipMaxNPDU = 1497, bipMaxRPDU = 1475 };

extern byte portHome;    // 1 until BACnet/IP opens, then 0
extern bool multiMACS;   // several datalinks; cleared by macInit1

// Opens port 0 (BACnet/IP); any other port fails. True when it opened.
bool macInit1(byte portid, frDevInfo* di);
void macInit(frDevInfo* di);
void macDeinit(void);

// Sends an NPDU of dlen octets to the 6-octet MAC address da, or broadcasts
// it when da is null; fraTraceNPDU is told afterwards.
void macTransmit(byte portid, octet* da, word dlen, octet* np, byte reqflag);

// The datalink's pass: its deadlines (the port's reopening, the
// foreign-device registration), then every datagram that waits, within the
// budget of bip.h. `actualperiod` is frWork's; the datalink's deadlines are
// on the world clock and do not need it.
void macWork(byte actualperiod);
// The once-a-second work of the datalink, for the tick due at `tick`.
void macSecond(frStepDeadline tick);

// The own MAC address (IPv4 address and UDP port); returns its length, 6.
byte macGetAddr(byte portid, octet* maddr);
byte macGetBCAddr(byte portid, octet* maddr);
byte macGetSaddr(byte portid);

word macMaxAPDU(byte portid);
word macMaxNPDU(byte portid);
word macMaxRPDU(byte portid);
void macProxyTransmit(void);
}
