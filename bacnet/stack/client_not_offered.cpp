// Client services that are part of the stack's interface but not offered by
// this gateway: nothing is sent, and a caller never gets a number it could
// take for an invoke id (client_services.h).

#include "bacnet/stack/client_services.h"

extern "C" {

// Each int service here returns frRcNotOffered without reading any argument. No request slot is
// claimed and no NPDU is built, and since nothing goes out, no callback will ever report on the
// call later.
int frcAcknowledgeAlarm(dword, dword, dword, word, frString*) { return frRcNotOffered; }
// The value bag is neither kept nor freed here. frcReadProperty takes ownership of its bag once it
// returns an invoke id, but these leave vb entirely with the caller.
int frcAddListElement(dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcRemoveListElement(dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcAtomicReadFile(dword, dword, int, dword) { return frRcNotOffered; }
int frcAtomicWriteFile(dword, dword, int, dword, octet*) { return frRcNotOffered; }
int frcReinitializeDevice(dword, word, frString*) { return frRcNotOffered; }
// The pv array is not read or stored, so the caller keeps it and may release it as soon as the
// call returns.
int frcCOVNotify(dword, dword, dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcUnsolicitedCOV(dword, dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcDeviceCommunicationControl(dword, word, octet, frString*) { return frRcNotOffered; }
int frcEventNotify(dword, void*) { return frRcNotOffered; }
int frcGetAlarmSummary(dword) { return frRcNotOffered; }
int frcGetEventInformation(dword, dword) { return frRcNotOffered; }
int frcPrivateTransfer(dword, word, dword, octet*, dword) { return frRcNotOffered; }
int frcReadRange(dword, dword, dword, dword) { return frRcNotOffered; }
int frcTextMessage(dword, bool, frString*) { return frRcNotOffered; }
int frcWriteProperty(dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcWritePropertyMultiple(dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcLifeSafetyOperation(dword, dword, frString*, dword, word) { return frRcNotOffered; }
int frcSubscribeCOVProperty(dword, dword, dword, dword, int, bool) { return frRcNotOffered; }

// The Ex forms ignore their virtual-device number like every other argument. They return the same
// code directly rather than forwarding to their plain forms.
int frcAcknowledgeAlarmEx(dword, dword, dword, dword, word, frString*) { return frRcNotOffered; }
int frcAddListElementEx(dword, dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcRemoveListElementEx(dword, dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcAtomicReadFileEx(dword, dword, dword, int, dword) { return frRcNotOffered; }
int frcAtomicWriteFileEx(dword, dword, dword, int, dword, octet*) { return frRcNotOffered; }
int frcReinitializeDeviceEx(dword, dword, word, frString*) { return frRcNotOffered; }
int frcCOVNotifyEx(dword, dword, dword, dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
// frcCOVNotifyDeviceEx has no plain counterpart and likewise sends nothing.
int frcCOVNotifyDeviceEx(dword, dword, dword, dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcUnsolicitedCOVEx(dword, dword, dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcDeviceCommunicationControlEx(dword, dword, word, octet, frString*) { return frRcNotOffered; }
int frcEventNotifyEx(dword, dword, void*) { return frRcNotOffered; }
int frcGetAlarmSummaryEx(dword, dword) { return frRcNotOffered; }
int frcGetEventInformationEx(dword, dword, dword) { return frRcNotOffered; }
int frcPrivateTransferEx(dword, dword, word, dword, octet*, dword) { return frRcNotOffered; }
int frcReadRangeEx(dword, dword, dword, dword, dword) { return frRcNotOffered; }
int frcTextMessageEx(dword, dword, bool, frString*) { return frRcNotOffered; }
int frcWritePropertyEx(dword, dword, dword, dword, dword, frVbag*) { return frRcNotOffered; }
int frcWritePropertyMultipleEx(dword, dword, frObjPropVal*, word) { return frRcNotOffered; }
int frcLifeSafetyOperationEx(dword, dword, dword, frString*, dword, word) { return frRcNotOffered; }
int frcSubscribeCOVPropertyEx(dword, dword, dword, dword, dword, int, bool) { return frRcNotOffered; }

// The void services have no result, so their callers cannot tell them from a send that went out.
// Time synchronization and Who-Has reach no device.
void frcTimeSynchronization(void) {}
void frcTimeSynchronizationEx(dword) {}
void frcDirectTimeSynchronizationEx(dword, frSource*) {}
void frcWhoHas(dword, dword, bool, dword, frString*) {}
void frcWhoHasEx(dword, dword, dword, bool, dword, frString*) {}
// No response is encoded or transmitted for am, whatever its vendor and service numbers.
void frTransmitPrivateTransferResponse(frNpacket*, octet, word, dword) {}
// No session state exists here, so closing has nothing to release.
void frVTClose(word) {}
// The value is the same for every session number. frVTOutc likewise returns one value whatever
// session or character it is given.
int frVTInpc(word) { return -1; }
int frVTOutc(word, octet) { return -2; }
}
