// Which services the gateway serves, and who serves them (dispatch.h).
#include <string.h>

#include "bacnet/stack/dcc.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/property_services.h"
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

}  // namespace

extern "C" {

const frConfirmedService frConfirmedServices[] = {
    {12, withValue<HandleReadProperty>, false},
    {14, withValue<HandleReadPropertyMultiple>, false},
    {15, withValue<HandleWriteProperty>, false},
    {17, HandleDeviceCommunicationControl, true},
};
const unsigned frConfirmedServiceCount = sizeof frConfirmedServices / sizeof frConfirmedServices[0];

const frUnconfirmedService frUnconfirmedServices[] = {
    {0, iAm},
    {7, whoHas},
    {8, whoIs},
};
const unsigned frUnconfirmedServiceCount = sizeof frUnconfirmedServices / sizeof frUnconfirmedServices[0];

// No acknowledgement decoder yet: ComplexACKs end their request without a callback.
const frCACKService frCACKServices[] = {{0, nullptr}};
const unsigned frCACKServiceCount = 0;
}
