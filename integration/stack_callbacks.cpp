// The callbacks whose gateway behaviour comes with the server, client and
// COV parts of the integration. Until then the gateway serves no object
// through them and keeps no result; each is replaced where its owner lands.
#include "integration/stack_callbacks.h"

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"

std::function<void(const frBACnetdevice&)> onStackIAm;

namespace {
constexpr int unsupportedObjectType = 0x10024;
constexpr int writeAccessDenied = 0x20028;
}  // namespace

extern "C" {

bool fraGetPropertyInfo(dword, dword, bool* knowntype, bool* knownprop, bool* isarray, bool* iswritable) {
  *knowntype = *knownprop = *isarray = *iswritable = false;
  return false;
}

int fraHaveProperty(dword, dword) { return frErrUnknownObject; }

int fraReadProperty(dword, dword, dword, frVbag*, dword*) { return unsupportedObjectType; }

int fraWriteProperty(dword, dword, dword, frVbag*) { return writeAccessDenied; }

dword fraGetNumberOfObjects(void) { return 1; }

dword fraGetNextObject(dword obid) { return obid == 0xFFFFFFFFu ? (8u << 22 | di.deviceinstance) : 0xFFFFFFFFu; }

void fraWhoHas(word, bool, dword, frString*) {}

void fraIAm(frBACnetdevice* dp) {
  if (onStackIAm) onStackIAm(*dp);
}

void fraTraceNPDU(octet, word, octet*, octet*, octet*, bool) {}

int fraGetPassword(frString*) { return 0; }

void fraWriteGroup(void*) {}

void fraCreateObjectResponse(byte, dword) {}
}
