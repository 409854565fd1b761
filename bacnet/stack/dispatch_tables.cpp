// Which services the gateway serves, and who serves them (dispatch.h).
#include <string.h>

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/property_services.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/whohas.h"
#include "bacnet/stack/whois.h"

namespace {

void whoIs(dword, frNpacket* am, octet*, dword) { HandleWhoIs(am); }

void iAm(dword, frNpacket* am, octet* op, dword dsize) { HandleIam(&am->src, op, (word)dsize); }

void whoHas(dword, frNpacket* am, octet* op, dword dsize) { HandleWhoHas(&am->src, op, (word)dsize); }

// The property services work in g_vb, cleared for every request so nothing
// of the previous one is taken for this one's value.
template <void (*Handler)(dword, frNpacket*, octet*, dword, octet, frVbag*)>
void withValue(dword vdev, frNpacket* am, octet* op, dword dsize, octet id) {
  memset(&g_vb, 0, sizeof g_vb);
  Handler(vdev, am, op, dsize, id, &g_vb);
}

void confirmedCOV(dword vdev, frNpacket* am, octet* op, dword dsize, octet id) {
  HandleCOV(vdev, am, op, dsize, id, frServiceConfirmedCovNotification);
}

// Subscriber process identifier 0 (09 00) is no subscription of the gateway's.
void unconfirmedCOV(dword vdev, frNpacket* am, octet* op, dword dsize) {
  if (dsize >= 2 && op[0] == 0x09 && op[1] == 0x00) return;
  HandleCOV(vdev, am, op, dsize, 0, frServiceUnconfirmedCovNotification);
}

}  // namespace

extern "C" {

// service, handler, servedWhileDisabled, clientSide
const frConfirmedService frConfirmedServices[] = {
    {frServiceConfirmedCovNotification, confirmedCOV, false, true},
    {frServiceReadProperty, withValue<HandleReadProperty>, false, false},
    {frServiceReadPropertyMultiple, withValue<HandleReadPropertyMultiple>, false, false},
    {frServiceWriteProperty, withValue<HandleWriteProperty>, false, false},
    {frServiceDeviceCommunicationControl, HandleDeviceCommunicationControl, true, false},
};
const unsigned frConfirmedServiceCount = sizeof frConfirmedServices / sizeof frConfirmedServices[0];

// service, handler, clientSide
const frUnconfirmedService frUnconfirmedServices[] = {
    {frServiceIAm, iAm, true},
    {frServiceUnconfirmedCovNotification, unconfirmedCOV, true},
    {frServiceWhoHas, whoHas, false},
    {frServiceWhoIs, whoIs, false},
};
const unsigned frUnconfirmedServiceCount = sizeof frUnconfirmedServices / sizeof frUnconfirmedServices[0];

const frCACKService frCACKServices[] = {
    {frServiceReadProperty, HandleReadPropertyCACK},
    {frServiceReadPropertyMultiple, HandleReadPropertyMultipleCACK},
};
const unsigned frCACKServiceCount = sizeof frCACKServices / sizeof frCACKServices[0];
}
