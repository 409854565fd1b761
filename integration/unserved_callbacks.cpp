/*
 * Fills the stack's application callback interface with answers for services the gateway does not
 * offer. Requests for alarms, files, object creation and the like are refused with
 * service-request-denied through denied(). Queries report nothing with null, zero or false, and
 * responses and setters are ignored. A few callbacks log their call at debug level, and
 * fraSetSystemStatus stores the status it is given.
 */
#include "integration/unserved_callbacks.h"

#include <string>

#include "application/logging.h"
#include "bacnet/stack/core.h"

namespace {
// Returns the stack's error code as the int the callbacks return.
int denied() { return (int)frErrServiceDenied; }
}  // namespace

extern "C" {

int fraSetSystemStatus(byte status) {
  makeLog(debug, "int fraSetSystemStatus(byte)");
  // The status is stored as given, with no range check, and 0 reports success.
  di.system_status = status;
  return 0;
}

void fraUnsubscribedCOV(frCOV* cp) {
  makeLog(debug, "void fraUnsubscribedCOV(frCOV*)");
  // cp is dereferenced, so the stack must pass a valid record.
  makeLog(debug, std::to_string(cp->objid));
}

int fraReinitDevice(int, frString*) {
  makeLog(debug, "int fraReinitDevice(int, frString*)");
  // Reinitialisation is refused whatever state and password arrive.
  return denied();
}

void fraIHave(dword, dword, frString*) { makeLog(debug, "void fraIHave(dword, dword, frString*)"); }

int fraSubscribeCOV(frSubscribeCOV*) {
  makeLog(debug, "int fraSubscribeCOV(frSubscribeCOV*)");
  // Returns 0 even though no subscription is recorded.
  return 0;
}

int fraSubscribeCOVProperty(frSubscribeCOVProp*) {
  makeLog(debug, "int fraSubscribeCOVProperty(frSubscribeCOVProp*)");
  return 0;
}

void fraVTsession(byte, byte) { makeLog(debug, "void fraVTsession(byte, byte)"); }

// Each request is refused without being read.
int fraAcknowledgeAlarm(const void*) { return denied(); }
int fraAddListElement(const void*) { return denied(); }
int fraRemoveListElement(const void*) { return denied(); }
int fraAtomicReadFileRecord(const void*) { return denied(); }
int fraAtomicReadFileStream(const void*) { return denied(); }
int fraAtomicWriteFileRecord(const void*) { return denied(); }
int fraAtomicWriteFileStream(const void*) { return denied(); }
int fraCreateObject(const void*) { return denied(); }
int fraDeleteObject(const void*) { return denied(); }
int fraEventNotification(const void*) { return denied(); }
int fraLifeSafetyOperation(const void*) { return denied(); }
int fraPrivateTransfer(const void*) { return denied(); }

// Null and zero tell the stack there are no alarms, subscriptions or files.
void* fraGetAlarms(void) { return nullptr; }
void* fraGetEnrollmentSummary(void) { return nullptr; }
int fraGetBackupTimeout(void) { return 0; }
int fraGetCOVSubscriptions(void) { return 0; }
int fraGetNumberofConfigFiles(void) { return 0; }
int fraGetNumberOfCOVSubscriptions(void) { return 0; }
int fraTextMessage(const void*) { return 0; }
int fraReboot(void) { return 0; }
int fraDeviceCommunicationControlEx(dword, octet, dword, frString*) { return 0; }
bool fraAtomicReadFileResponse(const void*) { return false; }
bool fraSetTimeDate(frTimeDate*) { return false; }
// All ones means there is no configuration file after any given one.
dword fraGetNextConfigFile(dword) { return 0xFFFFFFFFu; }

// The bodies are empty, so the records are not read.
void fraAddRemoveListElementError(const void*) {}
void fraAtomicWriteFileResponse(const void*) {}
void fraGetAlarmSummaryResponse(const void*) {}
void fraGetEventInformationResponse(const void*) {}
void fraGetLastRestoreTime(void*) {}
void fraPrivateTransferResponse(const void*) {}
void fraSetBackupTimeout(dword) {}
void fraSetLastRestoreTime(const void*) {}
void fraWritePropertyMultipleError(const void*) {}
}

// Only this handler reports an error; the others return 0 without touching value or nextpid.
int readWriteAnalogValue(dword, bool, dword, dword, dword, void*, dword*) { return (int)frErrUnknownProperty; }
int readWriteMultiStateValue(dword, bool, dword, dword, dword, void*, dword*) { return 0; }
int readWriteAnalogInput(dword, bool, dword, dword, dword, void*, dword*) { return 0; }
int readWriteBinaryValue(dword, bool, dword, dword, dword, void*, dword*) { return 0; }
int readWriteLargeAnalogValue(dword, bool, dword, dword, dword, void*, dword*) { return 0; }
