#include "bacnet/stack/dispatch.h"

#include "bacnet/stack/network_layer.h"

extern "C" {
void frALpump(void) { npoolFreePacket(GetQ(&alq)); }
}
