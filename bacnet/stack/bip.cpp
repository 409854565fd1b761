#include "bacnet/stack/bip.h"

#include <arpa/inet.h>

extern "C" {
dword OurIP = 0;
dword OurBcastAddr = 0xFFFFFFFFu;
dword OurMask = htonl(0xFFFFFF00u);
}
