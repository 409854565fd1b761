#pragma once

// What the log says of remote devices that stop answering. The stack decides
// when a device is silent (transactions.h: a request timed out with no answer
// of the device since it was sent) and tells the two ends of a silence
// through fraDeviceSilent and fraDeviceAnswers; a site with devices switched
// off thus logs one error line per device when it falls silent and one when
// it answers again, never a line per object or per request:
//
//   error  APDU timeout occured: device 100001 (198.51.100.10:47808), ReadPropertyMultiple, invoke id 7;
//          the device does not answer, 20 objects wait for values
//   debug  APDU timeout occured: device 100001 (198.51.100.10:47808), ReadPropertyMultiple, invoke id 9
//   error  BACnet: device 100001 (198.51.100.10:47808) answers again after 42 s
//
// The first is the time-out that began the silence (one line, not two); every
// other time-out, those of a device that answers other requests included,
// goes to debug. The answer's line is at the error level too, so that a log
// kept at that level shows where each silence ends.
// Everything here runs on the thread that holds the work lock.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "bacnet/stack/fr_types.h"

// How many configured objects of a device wait for the answers of its open
// reads; set by the application once, before the main loop runs. Unset, the
// silence line leaves the figure out.
extern std::function<std::size_t(uint32_t device)> objectsWaitingForValues;

// The log line of a request that timed out: fraResponse calls it after the
// stack's fraDeviceSilent, while the request still holds its invoke id.
void logTimeout(byte invokeid, word service);
