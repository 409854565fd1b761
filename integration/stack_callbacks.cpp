// The callbacks the gateway has no use for (tracing, passwords, write
// groups, CreateObject answers), and the listeners tests hang on the others.
#include "integration/stack_callbacks.h"

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"

std::function<void(const frBACnetdevice&)> onStackIAm;

extern "C" {

void fraTraceNPDU(octet, word, octet*, octet*, octet*, bool) {}

int fraGetPassword(frString*) { return 0; }

void fraWriteGroup(void*) {}

void fraCreateObjectResponse(byte, dword) {}
}
