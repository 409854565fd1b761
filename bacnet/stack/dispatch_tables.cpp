// Which services the gateway serves, and who serves them (dispatch.h).
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/whois.h"

namespace {

void whoIs(dword, frNpacket* am, octet*, dword) { HandleWhoIs(am); }

void iAm(dword, frNpacket* am, octet* op, dword dsize) { HandleIam(&am->src, op, (word)dsize); }

}  // namespace

extern "C" {

const frConfirmedService frConfirmedServices[] = {
    {17, HandleDeviceCommunicationControl, true},
};
const unsigned frConfirmedServiceCount = sizeof frConfirmedServices / sizeof frConfirmedServices[0];

const frUnconfirmedService frUnconfirmedServices[] = {
    {0, iAm},
    {8, whoIs},
};
const unsigned frUnconfirmedServiceCount = sizeof frUnconfirmedServices / sizeof frUnconfirmedServices[0];

// No acknowledgement decoder yet: ComplexACKs end their request without a callback.
const frCACKService frCACKServices[] = {{0, nullptr}};
const unsigned frCACKServiceCount = 0;
}
