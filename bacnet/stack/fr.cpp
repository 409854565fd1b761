/*
 * Holds the gateway's device description `di` and checks its instance number.
 */
#include "bacnet/stack/fr.h"

#include "bacnet/stack/protocol_numbers.h"

extern "C" {
frDevInfo di;

bool frHasOwnDevice(void) { return di.deviceinstance <= frLargestDeviceInstance; }
}
