// The callbacks whose gateway behaviour comes with the client and COV parts
// of the integration. Until then the gateway keeps no result; each is
// replaced where its owner lands.
#include "integration/stack_callbacks.h"

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"

std::function<void(const frBACnetdevice&)> onStackIAm;

extern "C" {

void fraIAm(frBACnetdevice* dp) {
  if (onStackIAm) onStackIAm(*dp);
}

void fraTraceNPDU(octet, word, octet*, octet*, octet*, bool) {}

int fraGetPassword(frString*) { return 0; }

void fraWriteGroup(void*) {}

void fraCreateObjectResponse(byte, dword) {}
}
