#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

// The rest of the application callbacks of the stack's interface: services
// this stack does not offer (COV subscriptions to the gateway, alarms,
// files, object creation, private transfer, virtual terminals, time
// setting, backup, reinitialisation). Nothing in the gateway calls them;
// each answers as a device without the service: service-request-denied,
// nothing, or an empty answer. Requests whose records this system never
// builds are passed as opaque pointers.

struct frSubscribeCOV;
struct frSubscribeCOVProp;
struct frTimeDate;

// A COV subscription served by the device.
struct frCOV {
  frSource src;
  dword processid;
  dword objid;  // the monitored object
  dword lifetime;
  bool confirmed;
};

extern "C" {

int fraSetSystemStatus(byte status);
void fraUnsubscribedCOV(frCOV* cp);
int fraReinitDevice(int state, frString* pass);
void fraIHave(dword device, dword objid, frString* objname);
int fraSubscribeCOV(frSubscribeCOV* cp);
int fraSubscribeCOVProperty(frSubscribeCOVProp* cp);
void fraVTsession(byte sid, byte state);

// Service-request-denied.
int fraAcknowledgeAlarm(const void* request);
int fraAddListElement(const void* request);
int fraRemoveListElement(const void* request);
int fraAtomicReadFileRecord(const void* request);
int fraAtomicReadFileStream(const void* request);
int fraAtomicWriteFileRecord(const void* request);
int fraAtomicWriteFileStream(const void* request);
int fraCreateObject(const void* request);
int fraDeleteObject(const void* request);
int fraEventNotification(const void* request);
int fraLifeSafetyOperation(const void* request);
int fraPrivateTransfer(const void* request);

// Nothing to report.
void* fraGetAlarms(void);
void* fraGetEnrollmentSummary(void);
int fraGetBackupTimeout(void);
int fraGetCOVSubscriptions(void);
int fraGetNumberofConfigFiles(void);
int fraGetNumberOfCOVSubscriptions(void);
int fraTextMessage(const void* message);
int fraReboot(void);
int fraDeviceCommunicationControlEx(dword vdev, octet mode, dword durationMs, frString* password);
bool fraAtomicReadFileResponse(const void* response);
bool fraSetTimeDate(frTimeDate* ts);
dword fraGetNextConfigFile(dword after);  // 0xFFFFFFFF: no file

// Answers to requests the stack never sends; ignored.
void fraAddRemoveListElementError(const void* error);
void fraAtomicWriteFileResponse(const void* response);
void fraGetAlarmSummaryResponse(const void* response);
void fraGetEventInformationResponse(const void* response);
void fraGetLastRestoreTime(void* time);
void fraPrivateTransferResponse(const void* response);
void fraSetBackupTimeout(dword timeout);
void fraSetLastRestoreTime(const void* time);
void fraWritePropertyMultipleError(const void* error);
}

// Handlers of further object types for the gateway's objects; the gateway
// has none of these objects. readWriteAnalogValue answers unknown-property,
// the others 0.
typedef int ObjectReadWrite(dword vdev, bool iswrite, dword objid, dword propid, dword aindex, void* value,
                            dword* nextpid);
ObjectReadWrite readWriteAnalogValue, readWriteMultiStateValue, readWriteAnalogInput, readWriteBinaryValue,
    readWriteLargeAnalogValue;
