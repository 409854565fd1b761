#pragma once

#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// Foreign-device registration with a BBMD (ASHRAE 135 Annex J.5). The
// BACnet/IP port calls these at fixed points: fdrInit when the port opens
// with a BBMD configured, fdrSecond once a second, fdrHandleBVLC with every
// received BVLC before its NPDU is delivered, fdrTransmit with every
// broadcast (true: it went to the BBMD, the subnet broadcast is not sent),
// fdrDeinit when the port closes.

extern "C" {

enum FDRstates : word { fdrRegister = 0, fdrWaitACK = 1, fdrRegistered = 2, fdrLocalSubnet = 3 };

void fdrInit(frDevInfo* di);
void fdrDeinit(void);
void fdrSecond(void);
// rb is the whole BVLC of rlen octets, sa the sender's 6-octet B/IP address.
// True when the message was a foreign-device matter.
bool fdrHandleBVLC(const octet* rb, word rlen, octet* sa);
// tb is a framed Original-Broadcast-NPDU of dlen octets.
bool fdrTransmit(word dlen, octet* tb);
word fdrGetRegistrationState(void);
bool fdrIsFDREnabled(void);
}
