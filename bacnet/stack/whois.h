#pragma once

#include <stdint.h>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/npool.h"

// Who-Is and I-Am (ASHRAE 135 clause 16.10) in both directions.
//
// Answering: a Who-Is without limits, or whose limits hold the own instance,
// gets one I-Am, always a MAC broadcast (global DNET frGlobalNetwork by
// default).
// I-Am goes out unless communication is disabled (disable-initiation still
// answers), and only for an instance a Device may take: without a Device of
// its own (fr.h) the gateway announces nothing. Asking: frcWhoIs for the application; a client request to a
// device not yet bound schedules a Who-Is for the pending bindings on the
// next frWork (whoisPassAt). Each pending device is asked when a request
// wants it and its own wait is over: whoisFirstWaitSeconds after its first
// Who-Is, doubling with every one left unanswered, up to 5 minutes. At most
// 20 Who-Is go out per pass, passes a second apart while more are due. The
// waits and the passes are deadlines on the step clock (clocks.h).
// Pending devices whose instances run on by one in consecutive binding slots
// are asked with one ranged Who-Is, every other pending device alone. Every
// I-Am received completes or replaces the address of its instance's binding
// and is told to the application (fraIAm): with the binding in devlist
// itself when the instance is there, else with a record of its own.

extern "C" {

// When the next pass of Who-Is for the pending bindings goes; not running
// while none is scheduled.
extern frStepDeadline whoisPassAt;
// Minutes from a pass that sent every Who-Is due to the next one; 0, the
// default: none.
extern word whoisinterval;
// Seconds: a pending device's first wait between two Who-Is for it, which
// doubles with every one it leaves unanswered: each pending device has a
// wait of its own, so one that stays silent is asked less and less often
// without holding the others back.
extern word whoisFirstWaitSeconds;
extern bool globalBCIam;      // answer with DNET frGlobalNetwork (else the requester's network)
extern bool unicastIam;       // address the I-Am's NPDU to the requester

// Sends a Who-Is for dev1..dev2 (either 0xFFFFFFFF: no range) as a global
// broadcast; nothing while initiation is disabled.
void frcWhoIs(dword dev1, dword dev2);
// Who-Is for the pending bindings that are due, at most one pass's worth;
// true when more are due than one pass sends.
bool tpSendWhoIs(void);
// A pass of Who-Is at the next frWork of at least 1 ms, unless one is
// scheduled already.
void frScheduleWhoIs(void);

void HandleWhoIs(frNpacket* am);
// ap: the I-Am's parameters (after 10 00), alen octets.
void HandleIam(frSource* src, octet* ap, word alen);

void TransmitIAm(byte port, dword devinst, frSource* ad);
void frBroadcastIAmEx(dword vdev, word dnet);
void frDirectTransmitIAmEx(dword vdev, frSource* src);
void frTransmitIAm(void);
void frTransmitIAmEx(dword vdev);
void frDirectTransmitIAm(frSource* src);
void frSetGlobalBroadcastIAm(bool global);
void frSetUnicastIAm(bool dounicast);

// No Who-Is scheduled.
void whoisReset(void);
// The Who-Is pass of frWork, when it is due on the step clock.
void whoisTimers(void);
}
