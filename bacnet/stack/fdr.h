#pragma once

#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// Foreign-device registration with a BBMD (ASHRAE 135 Annex J.5). The
// BACnet/IP port calls these at fixed points: fdrInit when the port opens
// with a BBMD configured, fdrWork at every frWork, fdrHandleBVLC with every
// received BVLC before its NPDU is delivered, fdrTransmit with every
// broadcast (true: it went to the BBMD, the subnet broadcast is not sent),
// fdrDeinit when the port closes. All run under the work lock.
//
// The BBMD is di.bbmdip on the gateway's own UDP port. Registration goes out
// a second after the port opens (the first tick), then:
//   - unanswered: again after the APDU timeout (frApduTimeoutMs, 3 to 30 s);
//     after every 11th try the next waits 60 s;
//   - acknowledged (BVLC-Result 0x0000): Registered; renewed when the
//     time-to-live has run out (a time-to-live of 0 after a second);
//   - refused (0x0030): local subnet, again 3 s later.
// Every wait is a deadline on the world clock (clocks.h): the BBMD keeps
// the entry in real time, so a stall of the process counts whole, and what
// fell due during it goes out once, at the first frWork after it.
// Only BVLC-Results from the BBMD's own address and port count; any other
// host's are ignored. While Registered, broadcasts leave as
// Distribute-Broadcast-To-Network to the BBMD alone; in every other state on
// the local subnet. The BBMD-only functions (Write-BDT, Read-BDT,
// Register-Foreign-Device, Read-FDT, Delete-FDT-Entry,
// Distribute-Broadcast-To-Network: bvlc.h) are answered with their
// BVLC-Result NAK whether or not a BBMD is configured.

extern "C" {

enum FDRstates : word { fdrRegister = 0, fdrWaitACK = 1, fdrRegistered = 2, fdrLocalSubnet = 3 };

// Whether the device information names a BBMD (an IPv4 address other than
// 0.0.0.0).
bool fdrBBMDConfigured(const frDevInfo* di);
// Takes the BBMD and time-to-live from di and the own address from the port;
// starts from LocalSubnet with nothing sent yet.
void fdrInit(frDevInfo* di);
// Deletes the table entry at the BBMD when Registered, then turns
// registration off.
void fdrDeinit(void);
// Sends the registration that is due, if one is.
void fdrWork(void);
// rb is the whole BVLC of rlen octets, sa the sender's 6-octet B/IP address.
// True when the message was a foreign-device matter.
bool fdrHandleBVLC(const octet* rb, word rlen, octet* sa);
// tb is a framed Original-Broadcast-NPDU of dlen octets; while Registered it
// is turned into Distribute-Broadcast-To-Network and sent to the BBMD.
bool fdrTransmit(word dlen, octet* tb);
word fdrGetRegistrationState(void);
bool fdrIsFDREnabled(void);

void fdrSendForeignDeviceRegistration(octet* bbmd, word timetolive);
void fdrSendDeleteFDTEntry(octet* bbmd);
void fdrSendBVLCResult(octet* da, word rc);
// A BVLC-Result code from the BBMD (the caller has checked the sender).
void fdrHandleBVLCReply(word reply);
}
