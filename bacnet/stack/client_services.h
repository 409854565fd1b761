#pragma once

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/npool.h"
#include "bacnet/stack/value_types.h"

// The confirmed services the gateway sends to remote devices (ReadProperty,
// ReadPropertyMultiple, SubscribeCOV), the decoders of their
// acknowledgements, and the COV notifications that subscribed devices send.
//
// Requests are called with the work lock held. Each returns the invoke id
// (0..255) or a negative code before anything is sent: frRcInitiationDisabled
// while Device Communication Control disables initiation, frRcNotBound while
// the device's address is unknown (a Who-Is is scheduled: ask again later),
// frRcNoBinding when the binding table has no room for the device,
// frRcBackingOff while a device that does not answer must wait
// (transactions.h; also when devices that have not answered hold their whole
// share of invoke ids), frRcNoInvokeID with frMaxRequests requests open (or,
// for a device that has answered, the window on requests in flight full,
// request_window.h: wait for a request to end and ask again), frRcNoMemory
// when the NPDU cannot be kept; ReadPropertyMultiple also frRcTooLarge when
// the request exceeds what it can send to that device. How a request ends
// comes only through the callbacks (callbacks.h): its values through
// fraReadPropertyResponse or fraReadPropertyMultipleResponse, anything else
// (SimpleACK, Error, Reject, Abort, time-out, an answer that cannot be
// decoded) through fraResponse with its error word, never silently and never
// as 0 unless it succeeded.
//
// Decoding answers: one value that cannot be decoded becomes that property's
// error (`pdtype` adtError and its word) and the values around it are kept,
// as long as the tags around it still show where it ends; an answer whose
// structure is broken ends as a whole (frErrMalformedAck, or frErrNoMemory).
// The values handed to a callback are released when it returns.
//
// COV notifications (confirmed, service 1; unconfirmed, service 2, whose
// subscriber process identifier 0 never gets here): a complete list of at
// least one value reaches fraCOVNotification; a confirmed one is answered
// with a SimpleACK when it returns 0, else an Error of its word. A header or
// list that is malformed, or a value carrying a priority, is answered with
// Reject invalid-tag (confirmed) or dropped (unconfirmed), the callback not
// called.

extern "C" {

// A client service this stack does not offer: nothing is sent. The code is
// the negative of the error word services/service-request-denied.
enum : int { frRcNotOffered = -(int)frErrServiceDenied };

// A received COV notification.
struct frSubscribeCOV {
  frSource src;       // the sender
  dword processid;    // subscriber process identifier
  dword deviceid;     // initiating device object identifier
  dword objid;        // monitored object identifier
  dword timeRemainingSeconds;  // of the subscription
  bool cancel;        // always false
  bool confirmed;     // a ConfirmedCOVNotification
  word numberpvs;
  frObjPropVal* propval;  // numberpvs values; objid of each is not set
};

// ReadProperty of property `propid` (array index `aindex`, frNoArrayIndex
// for none) of object `objid`. `vb` is a zero-filled value bag from fruMalloc
// (or null): the stack owns and frees it once an invoke id is returned, while
// a negative result leaves it the caller's.
int frcReadProperty(dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcReadPropertyEx(dword vdev, dword device, dword objid, dword propid, dword aindex, frVbag* vb);
// The same to an explicit address, no binding needed.
int frcDirectReadProperty(frSource* sd, dword objid, dword propid, dword aindex, frVbag* vb);

// ReadPropertyMultiple of the n (object, property, array index) entries of
// pv; neighbouring entries of one object share a read-access list.
// The caller keeps pv. A request larger than the device's maximum APDU goes
// out in segments (segmentation.h): frRcTooLarge when the device accepts no
// segments or too few, or the request exceeds what this device segments
// (frOwnSegmentedLength), frRcNoTSM when no segmentation machine is free.
int frcReadPropertyMultiple(dword device, frObjPropVal* pv, word n);
int frcReadPropertyMultipleEx(dword vdev, dword device, frObjPropVal* pv, word n);

// SubscribeCOV for object `mobjid` under subscriber process identifier `pid`
// for `t` seconds, notifications confirmed when `cflag`; a negative `t`
// cancels the subscription (sent without the flag and lifetime).
int frcSubscribeCOV(dword device, dword mobjid, dword pid, int t, bool cflag);
int frcSubscribeCOVEx(dword vdev, dword device, dword mobjid, dword pid, int t, bool cflag);

// Acknowledgement decoders of the dispatch table (dispatch.h).
dword HandleReadPropertyCACK(dword vdev, octet id, octet* ap, dword alen, frVbag* vb, frSource* src);
dword HandleReadPropertyMultipleCACK(dword vdev, octet id, octet* ap, dword alen, frVbag* vb, frSource* src);

// A COV notification: ap its parameters (dsize octets), id its invoke id,
// service 1 (confirmed) or 2 (unconfirmed).
void HandleCOV(dword vdev, frNpacket* am, octet* ap, dword dsize, octet id, octet service);

// Client services present in the interface but not offered: each sends
// nothing. The int ones return frRcNotOffered; the others do nothing.
int frcAcknowledgeAlarm(dword device, dword processid, dword objid, word eventstate, frString* source);
int frcAddListElement(dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcRemoveListElement(dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcAtomicReadFile(dword device, dword fileid, int start, dword count);
int frcAtomicWriteFile(dword device, dword fileid, int start, dword count, octet* data);
int frcReinitializeDevice(dword device, word state, frString* password);
int frcCOVNotify(dword device, dword processid, dword objid, dword timeremaining, frObjPropVal* pv, word n);
int frcUnsolicitedCOV(dword processid, dword objid, dword timeremaining, frObjPropVal* pv, word n);
int frcDeviceCommunicationControl(dword device, word minutes, octet mode, frString* password);
int frcEventNotify(dword device, void* notification);
int frcGetAlarmSummary(dword device);
int frcGetEventInformation(dword device, dword lastobjid);
int frcPrivateTransfer(dword device, word vendorid, dword service, octet* params, dword nbytes);
int frcReadRange(dword device, dword objid, dword propid, dword aindex);
int frcTextMessage(dword device, bool urgent, frString* message);
int frcWriteProperty(dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcWritePropertyMultiple(dword device, frObjPropVal* pv, word n);
int frcLifeSafetyOperation(dword device, dword processid, frString* requester, dword objid, word operation);
int frcSubscribeCOVProperty(dword device, dword mobjid, dword pid, dword propid, int t, bool cflag);
int frcAcknowledgeAlarmEx(dword vdev, dword device, dword processid, dword objid, word eventstate, frString* source);
int frcAddListElementEx(dword vdev, dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcRemoveListElementEx(dword vdev, dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcAtomicReadFileEx(dword vdev, dword device, dword fileid, int start, dword count);
int frcAtomicWriteFileEx(dword vdev, dword device, dword fileid, int start, dword count, octet* data);
int frcReinitializeDeviceEx(dword vdev, dword device, word state, frString* password);
int frcCOVNotifyEx(dword vdev, dword device, dword processid, dword objid, dword timeremaining, frObjPropVal* pv,
                   word n);
int frcCOVNotifyDeviceEx(dword vdev, dword device, dword processid, dword objid, dword timeremaining,
                         frObjPropVal* pv, word n);
int frcUnsolicitedCOVEx(dword vdev, dword processid, dword objid, dword timeremaining, frObjPropVal* pv, word n);
int frcDeviceCommunicationControlEx(dword vdev, dword device, word minutes, octet mode, frString* password);
int frcEventNotifyEx(dword vdev, dword device, void* notification);
int frcGetAlarmSummaryEx(dword vdev, dword device);
int frcGetEventInformationEx(dword vdev, dword device, dword lastobjid);
int frcPrivateTransferEx(dword vdev, dword device, word vendorid, dword service, octet* params, dword nbytes);
int frcReadRangeEx(dword vdev, dword device, dword objid, dword propid, dword aindex);
int frcTextMessageEx(dword vdev, dword device, bool urgent, frString* message);
int frcWritePropertyEx(dword vdev, dword device, dword objid, dword propid, dword aindex, frVbag* vb);
int frcWritePropertyMultipleEx(dword vdev, dword device, frObjPropVal* pv, word n);
int frcLifeSafetyOperationEx(dword vdev, dword device, dword processid, frString* requester, dword objid,
                             word operation);
int frcSubscribeCOVPropertyEx(dword vdev, dword device, dword mobjid, dword pid, dword propid, int t, bool cflag);
void frcTimeSynchronization(void);
void frcTimeSynchronizationEx(dword vdev);
void frcDirectTimeSynchronizationEx(dword vdev, frSource* dest);
void frcWhoHas(dword low, dword high, bool byname, dword objid, frString* name);
void frcWhoHasEx(dword vdev, dword low, dword high, bool byname, dword objid, frString* name);
void frTransmitPrivateTransferResponse(frNpacket* am, octet id, word vendorid, dword service);
void frVTClose(word session);
int frVTInpc(word session);  // -1
int frVTOutc(word session, octet c);  // -2
}
