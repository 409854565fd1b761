// A service's bit taken as the read synchronizer takes it, for the service
// that the check compiling this source defines as SERVICE.
#include "bacnet/stack/services_supported.h"

bool offered(const octet* octets, size_t n) { return frHasServiceBit(octets, n, frConfirmedServiceBit(SERVICE)); }
