// The fra...Ex forwarders: virtual devices are off, so each drops the
// virtual-device argument and calls its callback.
#include "bacnet/stack/callbacks.h"

extern "C" {

// The leading dword in each of these forwarders is the virtual device id, left unnamed and
// ignored; every other argument and the result pass through in the same order.
void fraGetDeviceInfoEx(dword, frDevInfo* pdev) { fraGetDeviceInfo(pdev); }

// The four out flags are written only by fraGetPropertyInfo; nothing is set before or after the
// call.
bool fraGetPropertyInfoEx(dword, dword objid, dword propid, bool* knowntype, bool* knownprop, bool* isarray,
                          bool* iswritable) {
  return fraGetPropertyInfo(objid, propid, knowntype, knownprop, isarray, iswritable);
}

int fraHavePropertyEx(dword, dword objid, dword propid) { return fraHaveProperty(objid, propid); }

int fraReadPropertyEx(dword, dword objid, dword propid, dword aindex, frVbag* vp, dword* nextpid) {
  return fraReadProperty(objid, propid, aindex, vp, nextpid);
}

int fraWritePropertyEx(dword, dword objid, dword propid, dword aindex, frVbag* vp) {
  return fraWriteProperty(objid, propid, aindex, vp);
}

dword fraGetNumberOfObjectsEx(dword) { return fraGetNumberOfObjects(); }

dword fraGetNextObjectEx(dword, dword obid) { return fraGetNextObject(obid); }

int fraGetSystemStatusEx(dword) { return fraGetSystemStatus(); }

void fraWhoHasEx(dword, word snet, bool byname, dword objid, frString* oname) {
  fraWhoHas(snet, byname, objid, oname);
}

int fraCOVNotificationEx(dword, frSubscribeCOV* cp) { return fraCOVNotification(cp); }

// Answers that arrive this way reach the same callbacks as direct calls, so their queuing and
// owner stamping are the same.
void fraReadPropertyResponseEx(dword, octet iid, dword objid, dword propid, dword aindex, frVbag* vp) {
  fraReadPropertyResponse(iid, objid, propid, aindex, vp);
}

void fraReadPropertyMultipleResponseEx(dword, octet iid, frObjPropVal* ppv, word n) {
  fraReadPropertyMultipleResponse(iid, ppv, n);
}

// A failure or time-out reported through this entry still reaches expiredInvokeIDS and the count
// of ended requests.
void fraResponseEx(dword, byte invokeid, word service, dword errorcode) { fraResponse(invokeid, service, errorcode); }

int fraGetPasswordEx(dword, frString* password) { return fraGetPassword(password); }

void fraWriteGroupEx(dword, void* group) { fraWriteGroup(group); }

void fraCreateObjectResponseEx(dword, byte invokeid, dword objid) { fraCreateObjectResponse(invokeid, objid); }

// The argument is ignored and frNoVirtualDevice is returned at once, so no virtual device is ever
// enumerated.
dword fraEnumDevicesEx(dword) { return frNoVirtualDevice; }
}
