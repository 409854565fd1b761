#pragma once

#include "bacnet/stack/record_coder.h"

// Record tables that several constructed datatypes share (record_coder.h).

extern "C" {

// frDeviceObjPropRef: [0] object, [1] property, [2] array index, [3] device
// (the last two optional).
extern const frFields frDeviceObjPropRefFields;
// frDeviceObjRef: [0] device (optional), [1] object.
extern const frFields frDeviceObjRefFields;
// frObjPropRef: [0] object, [1] property, [2] array index (optional).
extern const frFields frObjPropRefFields;
// frRecipientAddr: [0] a device, or opening [1], network, MAC, closing [1].
extern const frChoice frRecipientChoice;
// frDateTime: an application Date and Time.
extern const frFields frDateTimeFields;
// frTimeStamp: [0] a time, [1] a sequence number, or opening [2], Date,
// Time, closing [2]. Another choice is a type fault; in a notification it
// is frErrInvalidParameterDataType.
extern const frChoice frTimeStampChoice;
extern const frChoice frNotificationTimeStampChoice;
// frShedLevel: [0] percent, [1] level, [2] amount.
extern const frChoice frShedLevelChoice;
// frPVbag: opening [4], one primitive, closing [4]; or opening [5], error
// class and code, closing [5] (adtError and the error word).
extern const frChoice frAccessResultChoice;
// frTimeValue: an application Time and one primitive.
extern const frFields frTimeValueFields;
// frEventLogNotificationDatum: the parameters of an event notification, [0]
// process identifier to the event values.
extern const frFields frNotificationFields;
// Elements of lists of the event datatypes: an Enumerated (a dword), a
// property state (a dword), and a parameter (a frPVbag: one primitive, or a
// device object property reference under opening and closing tag 0).
extern const frFields frEnumeratedElementFields;
extern const frFields frPropertyStateElementFields;
extern const frFields frParameterElementFields;
}
