// Which services the gateway serves, and who serves them (dispatch.h).
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/whois.h"

namespace {

constexpr octet confirmedCOVNotification = 1, unconfirmedCOVNotification = 2;

void whoIs(dword, frNpacket* am, octet*, dword) { HandleWhoIs(am); }

void iAm(dword, frNpacket* am, octet* op, dword dsize) { HandleIam(&am->src, op, (word)dsize); }

void confirmedCOV(dword vdev, frNpacket* am, octet* op, dword dsize, octet id) {
  HandleCOV(vdev, am, op, dsize, id, confirmedCOVNotification);
}

// Subscriber process identifier 0 (09 00) is no subscription of the gateway's.
void unconfirmedCOV(dword vdev, frNpacket* am, octet* op, dword dsize) {
  if (dsize >= 2 && op[0] == 0x09 && op[1] == 0x00) return;
  HandleCOV(vdev, am, op, dsize, 0, unconfirmedCOVNotification);
}

}  // namespace

extern "C" {

const frConfirmedService frConfirmedServices[] = {
    {confirmedCOVNotification, confirmedCOV, false},
    {17, HandleDeviceCommunicationControl, true},
};
const unsigned frConfirmedServiceCount = sizeof frConfirmedServices / sizeof frConfirmedServices[0];

const frUnconfirmedService frUnconfirmedServices[] = {
    {0, iAm},
    {unconfirmedCOVNotification, unconfirmedCOV},
    {8, whoIs},
};
const unsigned frUnconfirmedServiceCount = sizeof frUnconfirmedServices / sizeof frUnconfirmedServices[0];

const frCACKService frCACKServices[] = {
    {12, HandleReadPropertyCACK},
    {14, HandleReadPropertyMultipleCACK},
};
const unsigned frCACKServiceCount = sizeof frCACKServices / sizeof frCACKServices[0];
}
