#pragma once

#include "bacnet/stack/fr_types.h"

// The datatype of every property the stack knows, by object type and
// property identifier (the standard's BACnetObjectType and
// BACnetPropertyIdentifier numbers). It decides how a property value is
// decoded and encoded.

extern "C" {

// The stack's datatype codes; stored as one octet. 13 and 14 are unused.
enum AppDatatypes {
  adtNull = 0,
  adtBoolean = 1,
  adtUnsigned = 2,
  adtInteger = 3,
  adtReal = 4,
  adtDouble = 5,
  adtOctetString = 6,
  adtCharString = 7,
  adtBitString = 8,
  adtEnumerated = 9,
  adtDate = 10,
  adtTime = 11,
  adtObjectID = 12,
  adtAnyPrimitive = 15,
  adtObjectList = 16,
  adtEmptyList = 17,
  adtAddressBinding = 18,
  adtRecipientAddr = 19,
  adtCalendarEntry = 20,
  adtObjPropRef = 21,
  adtVTSession = 22,
  adtDestination = 23,
  adtSessionKey = 24,
  adtReadAccessSpec = 25,
  adtDailySchedule = 26,
  adtSpecialEvent = 27,
  adtDeviceObjectReference = 28,
  adtDeviceObjectPropertyReference = 29,
  adtDateRange = 30,
  adtDateTime = 31,
  adtTimeStamp = 32,
  adtSetpointReference = 33,
  adtAction = 34,
  adtEventParameter = 35,
  adtReadAccessResult = 36,
  adtCOVSubscription = 37,
  adtLogRecord = 38,
  adtAlarmSummary = 39,
  adtEventSummary = 40,
  adtAccumulatorRecord = 41,
  adtWriteAccessSpec = 42,
  adtScale = 43,
  adtPreScale = 44,
  adtAddress = 45,
  adtShedLevel = 46,
  adtEventLogRecord = 47,
  adtLogMultipleRecord = 48,
  adtAuthenticationPolicy = 49,
  adtAccessRule = 50,
  adtAssignedAccessRights = 51,
  adtAuthenticationFactor = 52,
  adtAuthenticationFactorFormat = 53,
  adtCredentialAuthenticationFactor = 54,
  adtPropertyAccessResult = 55,
  adtNetworkSecurityPolicy = 56,
  adtSecurityKeySet = 57,
  adtFaultParam = 58,
  adtProcessIdSelection = 59,
  adtEventNotificationSubscription = 60,
  adtPortPermission = 61,
  adtLightingCommand = 62,
  adtChannelValue = 63,
  adtLast = 63,
  adtNoValue = 255,
  adtError = 255,
};

// The datatype of property `propid` of object type `objtype`, or adtNoValue
// for an unknown property; *isarray tells whether it is a BACnetARRAY (or a
// BACnetLIST held as one). The priority array (87) and the log buffer (131)
// keep the array flag even when the object type does not know them.
octet AnyDatatype(word objtype, dword propid, bool* isarray);

// Whether the property is a BACnetLIST; if so *dt receives its element
// datatype (AnyDatatype), else *dt is left alone.
bool IsBACnetList(word objtype, dword propid, byte* dt);

// Whether two list elements of datatype `dt` (records as the value decoder
// holds them) are equal; *dtsize receives the element's size in octets, 0 for
// a datatype that is not compared (the result is then false).
bool CompareListElements(const void* vp1, const void* vp2, byte dt, word* dtsize);
}
