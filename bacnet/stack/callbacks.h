#pragma once

#include <stdint.h>

#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// The application callback contract: what the stack asks of the gateway and
// hands to it. The stack declares these and never defines them; the gateway
// defines every one in integration/. Each runs on the thread that holds the
// work lock, inside the pass or request that calls it, and must neither take
// the work lock nor block for long.
//
// Ownership: a value the stack decodes for a callback is the stack's and is
// released when the callback returns (copy what you keep); a value the
// application returns from fraReadProperty with freeit 1 is released by the
// stack after encoding; texts in frDevInfo are the application's and must
// outlive the next fraGetDeviceInfo.
//
// The fra...Ex forwarders take a virtual-device number first; virtual
// devices are off, so they drop it and forward.

extern "C" {

struct frVbag;
struct frObjPropVal;
struct frSubscribeCOV;
struct frBACnetdevice;

struct frTimeDate {
  byte hour;
  byte minute;
  byte second;
  byte hundredths;
  word year;  // full year, such as 2024
  byte month;  // 1..12
  byte day;
  byte weekday;  // 1 Monday .. 7 Sunday
  byte dst;      // 1 while daylight-saving time is in effect
  int16_t utcoffset;  // minutes west of UTC, daylight saving included: UTC = local time + utcoffset
};

enum BACnetDeviceStatus : byte {
  OPERATIONAL = 0,
  OPERATIONAL_READ_ONLY = 1,
  DOWNLOAD_REQUIRED = 2,
  DOWNLOAD_IN_PROGRESS = 3,
  NON_OPERATIONAL = 4,
  BACKUP_IN_PROGRESS = 5,
};

// At start-up, after every accepted write to the Device object, and for
// every property access to a Device object: fill every field the stack reads.
void fraGetDeviceInfo(frDevInfo* pdev);
// The property gate: whether the object exists, and what is known of the property.
bool fraGetPropertyInfo(dword objid, dword propid, bool* knowntype, bool* knownprop, bool* isarray,
                        bool* iswritable);
// 0 when the object has the property, else the error word to report.
int fraHaveProperty(dword objid, dword propid);
int fraReadProperty(dword objid, dword propid, dword aindex, frVbag* vp, dword* nextpid);
int fraWriteProperty(dword objid, dword propid, dword aindex, frVbag* vp);
dword fraGetNumberOfObjects(void);
// The object after obid (frNoObject asks for the first); frNoObject after the last.
enum : dword { frNoObject = 0xFFFFFFFFu };
dword fraGetNextObject(dword obid);
int fraGetSystemStatus(void);
// False: the clock is unavailable.
bool fraGetTimeDate(frTimeDate* ts);
// A Who-Has that includes the device; answer with frTransmitIHave. oname is
// valid during the call only.
void fraWhoHas(word snet, bool byname, dword objid, frString* oname);
// Every I-Am received, bound or not.
void fraIAm(frBACnetdevice* dp);
// Before a DeviceCommunicationControl is applied: its duration (0
// indefinite), password null when absent. frErrPasswordFailure refuses it;
// any other answer lets it proceed.
int fraDeviceCommunicationControl(octet mode, dword durationMs, frString* password);
int fraCOVNotification(frSubscribeCOV* cp);
void fraReadPropertyResponse(octet iid, dword objid, dword propid, dword aindex, frVbag* vp);
void fraReadPropertyMultipleResponse(octet iid, frObjPropVal* ppv, word n);
// The end of a confirmed request without a ComplexACK: 0 for a SimpleACK,
// else the error word (Error, Reject, Abort, time-out).
void fraResponse(byte invokeid, word service, dword errorcode);
// A request timed out with no answer of its device since it was sent, and
// the device had not been silent: its silence (the back-off of
// transactions.h) begins. Called once per silence, before that request's
// fraResponse.
void fraDeviceSilent(frBACnetdevice* dp, byte invokeid, word service);
// The device's first answer after fraDeviceSilent; silentMs: the time since
// the request that began the silence was sent. Called before the answer's
// own callbacks.
void fraDeviceAnswers(frBACnetdevice* dp, uint64_t silentMs);
// Every NPDU received (rx) or sent.
void fraTraceNPDU(octet port, word nlen, octet* op, octet* da, octet* sa, bool rx);
int fraGetPassword(frString* password);
void fraWriteGroup(void* group);
void fraCreateObjectResponse(byte invokeid, dword objid);

// The virtual-device number of the gateway's own device, the only one the
// stack hands the fra...Ex callbacks.
enum : dword { frNoVirtualDevice = 0xFFFFFFFFu };
void fraGetDeviceInfoEx(dword vdev, frDevInfo* pdev);
bool fraGetPropertyInfoEx(dword vdev, dword objid, dword propid, bool* knowntype, bool* knownprop, bool* isarray,
                          bool* iswritable);
int fraHavePropertyEx(dword vdev, dword objid, dword propid);
int fraReadPropertyEx(dword vdev, dword objid, dword propid, dword aindex, frVbag* vp, dword* nextpid);
int fraWritePropertyEx(dword vdev, dword objid, dword propid, dword aindex, frVbag* vp);
dword fraGetNumberOfObjectsEx(dword vdev);
dword fraGetNextObjectEx(dword vdev, dword obid);
int fraGetSystemStatusEx(dword vdev);
void fraWhoHasEx(dword vdev, word snet, bool byname, dword objid, frString* oname);
int fraCOVNotificationEx(dword vdev, frSubscribeCOV* cp);
void fraReadPropertyResponseEx(dword vdev, octet iid, dword objid, dword propid, dword aindex, frVbag* vp);
void fraReadPropertyMultipleResponseEx(dword vdev, octet iid, frObjPropVal* ppv, word n);
void fraResponseEx(dword vdev, byte invokeid, word service, dword errorcode);
int fraGetPasswordEx(dword vdev, frString* password);
void fraWriteGroupEx(dword vdev, void* group);
void fraCreateObjectResponseEx(dword vdev, byte invokeid, dword objid);
// No further virtual device: frNoVirtualDevice.
dword fraEnumDevicesEx(dword devinst);
}
