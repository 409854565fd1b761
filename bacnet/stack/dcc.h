#pragma once

#include <stdint.h>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/npool.h"

// Device Communication Control (ASHRAE 135 clause 16.1), server side. A peer
// disables the gateway's communication (mode 1: requests and notifications
// from peers are dropped unanswered, DeviceCommunicationControl excepted,
// and nothing is initiated, I-Am included) or only its initiation (mode 2:
// no client requests, Who-Is or I-Have; I-Am still answers Who-Is) for a
// number of minutes (1 to 65535; larger durations are rejected) or, without
// a duration, until mode 0 enables it again. The application checks the
// password (fraDeviceCommunicationControl) before the mode is applied. The
// peer counts the duration in real time: it ends on the world clock
// (clocks.h), a stall of the process counted, at the first frWork once
// it has run out.

extern "C" {

extern bool commEnabled;
extern bool initiationDisabled;
// When both are enabled again; not running while enabled or without a time
// limit.
extern frWorldDeadline dccEndsAt;

// op: the request's parameters, dsize octets; id its invoke id.
void HandleDeviceCommunicationControl(dword vdev, frNpacket* am, octet* op, dword dsize, octet id);

// Enables communication and initiation again once the disable's duration
// has run out on the world clock (dccEndsAt); checked by every frWork.
void dccEnableIfDue(void);
void dccReset(void);

bool fruStrnEq(frString* a, frString* b, int size);
}
