#include "bacnet/stack/fdr.h"

// Registration itself is not built yet: the gateway works on its local
// subnet only, and these are the call points the port already uses.

extern "C" {

void fdrInit(frDevInfo*) {}
void fdrDeinit(void) {}
void fdrSecond(void) {}
bool fdrHandleBVLC(const octet*, word, octet*) { return false; }
bool fdrTransmit(word, octet*) { return false; }
word fdrGetRegistrationState(void) { return fdrLocalSubnet; }
bool fdrIsFDREnabled(void) { return false; }
}
