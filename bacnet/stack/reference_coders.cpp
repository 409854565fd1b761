// Records of references, recipients, sessions, read access and
// subscriptions: sequences of tagged fields, each one record table.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/record_tables.h"

namespace {

constexpr dword kTypeFault = frErrInvalidDataType;
constexpr dword kStructureFault = frErrInvalidTag;

// Context tags 0 and 1 are required. The array index (2) and device (3) are fpOptional, so when
// absent they decode as 0xFFFFFFFF, and a value of 0xFFFFFFFF is not written back.
constexpr frField kDeviceObjPropRef[] = {
    frCtx(fkObjectId, 0, offsetof(frDeviceObjPropRef, objid)),
    frCtx(fkEnumerated, 1, offsetof(frDeviceObjPropRef, propid)),
    frCtx(fkUnsigned, 2, offsetof(frDeviceObjPropRef, arrayindex), 4, fpOptional),
    frCtx(fkObjectId, 3, offsetof(frDeviceObjPropRef, deviceid), 4, fpOptional),
};

// The optional device comes first. A reference that begins directly with context tag 1 decodes
// with `deviceid` 0xFFFFFFFF.
constexpr frField kDeviceObjRef[] = {
    frCtx(fkObjectId, 0, offsetof(frDeviceObjRef, deviceid), 4, fpOptional),
    frCtx(fkObjectId, 1, offsetof(frDeviceObjRef, objid)),
};

// `listelement` has no field, so it never reaches the wire and decodes as 0 (the record is
// zero-filled). Only numberReferences gives it a number.
constexpr frField kObjPropRef[] = {
    frCtx(fkObjectId, 0, offsetof(frObjPropRef, objid)),
    frCtx(fkEnumerated, 1, offsetof(frObjPropRef, propid)),
    frCtx(fkUnsigned, 2, offsetof(frObjPropRef, arrayindex), 4, fpOptional),
};

// The address alternative: opening tag 1, an application Unsigned network and an Octet String MAC,
// then closing tag 1. Its offsets are measured from the start of a frRecipientAddr, which is where
// the choice sits.
constexpr frField kRecipientAddress[] = {
    frOpen(1),
    frApp(fkAddress, offsetof(frRecipientAddr, recipient.addr), sizeof(frAddress)),
    frClose(1),
};
constexpr frFields kRecipientAddressFields = frRecordOf(kRecipientAddress, sizeof(frRecipientAddr), kTypeFault);
// No alternative has `starts`, so the first field decides. Context tag 0 selects the device (type
// 0) and opening tag 1 selects the address (type 1). Any other octet gives kTypeFault.
constexpr frAlternative kRecipients[] = {
    frAltField(0, frCtx(fkObjectId, 0, offsetof(frRecipientAddr, recipient.device))),
    frAlt(1, &kRecipientAddressFields),
};

}  // namespace

extern "C" {

constexpr frFields frDeviceObjPropRefFields = frRecordOf(kDeviceObjPropRef, sizeof(frDeviceObjPropRef), kTypeFault);
constexpr frFields frDeviceObjRefFields = frRecordOf(kDeviceObjRef, sizeof(frDeviceObjRef), kTypeFault);
constexpr frFields frObjPropRefFields = frRecordOf(kObjPropRef, sizeof(frObjPropRef), kTypeFault);
// The choice is made by the octets, and its one-octet selector is `type`. When encoding, a `type`
// other than 0 or 1 has no alternative and the encoding fails.
constexpr frChoice frRecipientChoice = frChoiceOf(kRecipients, offsetof(frRecipientAddr, type), 1, false, kTypeFault);
}

namespace {

// A recipient that stands alone as a value is a record of one field: the choice at offset 0.
constexpr frField kRecipient[] = {frOneOf(&frRecipientChoice)};
constexpr frFields kRecipientFields = frRecordOf(kRecipient, sizeof(frRecipientAddr), kTypeFault);

// Both session numbers are one-octet fields, so a received Unsigned of 256 or more is refused with
// frErrInvalidTag.
constexpr frField kVTSession[] = {
    frApp(fkUnsigned, offsetof(frVTSession, localsession), 1),
    frApp(fkUnsigned, offsetof(frVTSession, remotesession), 1),
    frApp(fkAddress, offsetof(frVTSession, addr), sizeof(frAddress)),
};
constexpr frFields kVTSessionFields = frRecordOf(kVTSession, sizeof(frVTSession), kTypeFault);

// The key must be an Octet String of exactly eight octets. The peer address follows it as network
// and MAC.
constexpr frField kSessionKey[] = {
    frApp(fkOctets, offsetof(frSessionKey, key), sizeof(frSessionKey::key)),
    frApp(fkAddress, offsetof(frSessionKey, peeraddr), sizeof(frAddress)),
};
constexpr frFields kSessionKeyFields = frRecordOf(kSessionKey, sizeof(frSessionKey), kTypeFault);

// Valid days: 7 bits; transitions: 3 bits (to-offnormal, to-fault, to-normal).
constexpr frBitsSpec kValidDays{frNowhere, 0, 7, frErrInvalidDataType};
// Exactly 3 bits are required. A string longer than the one-octet field gives
// frErrInvalidDataType. The bit count is not stored (frNowhere), and unused low bits are cleared.
constexpr frBitsSpec kTransitions{frNowhere, 0, 3, frErrInvalidDataType};
// The wire order differs from the struct order: valid days, from-time, to-time, recipient, process
// identifier, issue-confirmed, transitions. The recipient choice's offsets count from `recipaddr`.
constexpr frField kDestination[] = {
    frApp(fkBits, offsetof(frDestination, validdays), 1, &kValidDays),
    frApp(fkTime, offsetof(frDestination, fromtime)),
    frApp(fkTime, offsetof(frDestination, totime)),
    frOneOf(&frRecipientChoice, offsetof(frDestination, recipaddr)),
    frApp(fkUnsigned, offsetof(frDestination, processID)),
    frApp(fkBoolean, offsetof(frDestination, issueconfnotifications), 1),
    frApp(fkBits, offsetof(frDestination, transitions), 1, &kTransitions),
};
constexpr frFields kDestinationFields = frRecordOf(kDestination, sizeof(frDestination), kTypeFault);

constexpr frField kPropRef[] = {
    frCtx(fkEnumerated, 0, offsetof(frPropRef, propid)),
    frCtx(fkUnsigned, 1, offsetof(frPropRef, arrayindex), 4, fpOptional),
};
constexpr frFields kPropRefFields = frRecordOf(kPropRef, sizeof(frPropRef), kTypeFault);
// The count goes in the one-octet `nprops` and the owned flag in `freeit`. At most 32 references
// are accepted, and a 33rd gives frErrNoMemory. Capacity 0 means the references live in the block
// at `pid`, not inside the record.
constexpr frListSpec kPropRefs{offsetof(frReadAccessSpec, nprops), 1, 1, offsetof(frReadAccessSpec, freeit),
                               32, frErrNoMemory, 0, &kPropRefFields};
// The property references are wrapped in opening and closing tag 1.
constexpr frField kReadAccessSpec[] = {
    frCtx(fkObjectId, 0, offsetof(frReadAccessSpec, objid)),
    frListOf(&kPropRefs, offsetof(frReadAccessSpec, pid), 1),
};
constexpr frFields kReadAccessSpecFields = frRecordOf(kReadAccessSpec, sizeof(frReadAccessSpec), kTypeFault);

// The primitive is decoded into the whole frPVbag at offset 0, which is the choice's own place.
constexpr frField kResultValue[] = {frOpen(4), frApp(fkPrimitive, 0, sizeof(frPVbag)), frClose(4)};
// The error word goes to `pd`. No pdtype offset is given here, so `pdtype` becomes adtError only
// because the choice stores the alternative's value in its selector.
constexpr frField kResultError[] = {frOpen(5), frErrorAt(offsetof(frPVbag, pd)), frClose(5)};
// Both result tables report a missing opening tag 4 or 5 as a structure fault.
constexpr frFields kResultValueFields = frRecordOf(kResultValue, sizeof(frPVbag), kStructureFault);
constexpr frFields kResultErrorFields = frRecordOf(kResultError, sizeof(frPVbag), kStructureFault);
// When decoding, opening tag 5 selects the error and opening tag 4 the value. For the value,
// frOtherwise stores nothing, so `pdtype` keeps what the primitive set. When encoding, pdtype
// adtError writes [5] and every other pdtype writes [4].
constexpr frAlternative kAccessResults[] = {frAlt(adtError, &kResultErrorFields), frAlt(frOtherwise, &kResultValueFields)};

}  // namespace

extern "C" {
constexpr frChoice frAccessResultChoice =
    frChoiceOf(kAccessResults, offsetof(frPVbag, pdtype), 1, false, kStructureFault);
}

namespace {

// Within one object's results the tags begin at 2: property 2, optional array index 3, then the
// result [4] or [5] at `value`.
constexpr frField kReadResult[] = {
    frCtx(fkEnumerated, 2, offsetof(frPrimitivePropVal, propid)),
    frCtx(fkUnsigned, 3, offsetof(frPrimitivePropVal, arrayindex), 4, fpOptional),
    frOneOf(&frAccessResultChoice, offsetof(frPrimitivePropVal, value)),
};
constexpr frFields kReadResultFields = frRecordOf(kReadResult, sizeof(frPrimitivePropVal), kStructureFault);
// Both the count and the owned flag `freepv` are two octets. The limit 0xFFFF is the largest count
// `nprops` can hold, and one more gives frErrNoMemory.
constexpr frListSpec kReadResults{offsetof(frReadAccessResult, nprops), 2, 2, offsetof(frReadAccessResult, freepv),
                                  0xFFFF, frErrNoMemory, 0, &kReadResultFields};
// The list of results is wrapped in opening and closing tag 1, after the object identifier.
constexpr frField kReadAccessResult[] = {
    frCtx(fkObjectId, 0, offsetof(frReadAccessResult, objid)),
    frListOf(&kReadResults, offsetof(frReadAccessResult, pv), 1),
};
constexpr frFields kReadAccessResultFields = frRecordOf(kReadAccessResult, sizeof(frReadAccessResult), kStructureFault);

constexpr frField kPropertyAccessResult[] = {
    frCtx(fkObjectId, 0, offsetof(frPropertyAccessResult, objid)),
    frCtx(fkEnumerated, 1, offsetof(frPropertyAccessResult, propid)),
    frCtx(fkUnsigned, 2, offsetof(frPropertyAccessResult, arrayindex), 4, fpOptional),
    frCtx(fkObjectId, 3, offsetof(frPropertyAccessResult, deviceid), 4, fpOptional),
    frOneOf(&frAccessResultChoice, offsetof(frPropertyAccessResult, accessresult)),
};
// A missing or mistagged field here is a type fault. Inside the access result choice, a missing
// opening tag 4 or 5 is still kTableStructureFault's frErrInvalidTag.
constexpr frFields kPropertyAccessResultFields =
    frRecordOf(kPropertyAccessResult, sizeof(frPropertyAccessResult), kTypeFault);

// The recipient process (the recipient and the process identifier), the
// monitored property, issue-confirmed, time remaining and the increment.
constexpr frField kCOVSubscription[] = {
    frOpen(0),
    frOpen(0),
    frOneOf(&frRecipientChoice, offsetof(frCOVSubscription, recip)),
    frClose(0),
    frCtx(fkUnsigned, 1, offsetof(frCOVSubscription, procid)),
    frClose(0),
    frNested(&frObjPropRefFields, offsetof(frCOVSubscription, propref), 1),
    frCtx(fkBoolean, 2, offsetof(frCOVSubscription, issue), 1),
    frCtx(fkUnsigned, 3, offsetof(frCOVSubscription, timeremaining)),
    frCtx(fkReal, 4, offsetof(frCOVSubscription, increment), 4, fpFlag, offsetof(frCOVSubscription, hasincrement)),
};
// The outer tag 0 wraps the recipient process and the inner tag 0 wraps only the recipient. The
// monitored property is a nested reference in tag 1. A present increment sets `hasincrement` to 1;
// when `hasincrement` is 0 the increment is left out.
constexpr frFields kCOVSubscriptionFields = frRecordOf(kCOVSubscription, sizeof(frCOVSubscription), kStructureFault);

// Unlike a COV subscription, only the recipient sits inside tag 0. The process identifier follows
// it at tag 1.
constexpr frField kEventSubscription[] = {
    frOpen(0),
    frOneOf(&frRecipientChoice, offsetof(frEventNotificationSubscription, recip)),
    frClose(0),
    frCtx(fkUnsigned, 1, offsetof(frEventNotificationSubscription, processID)),
    frCtx(fkBoolean, 2, offsetof(frEventNotificationSubscription, issueConfirmed), 1),
    frCtx(fkUnsigned, 3, offsetof(frEventNotificationSubscription, timeRemaining)),
};
constexpr frFields kEventSubscriptionFields =
    frRecordOf(kEventSubscription, sizeof(frEventNotificationSubscription), kStructureFault);

// A Null, or an Unsigned process identifier.
constexpr frAlternative kSelections[] = {
    frAltField(adtNull, frApp(fkNull, 0, 0)),
    frAltField(adtUnsigned, frApp(fkUnsigned, offsetof(frProcessIdSelection, value))),
};
// The choice is made by the application tag and the selector is `dtype`, four octets wide. A Null
// stores nothing, an Unsigned stores `value`, and any other datatype is a type fault.
constexpr frChoice kSelectionChoice = frChoiceOf(kSelections, offsetof(frProcessIdSelection, dtype), 4, false, kTypeFault);
// The selection is held inline in the container's `pd` through frDecodeInline, whose static_assert
// requires the record to fit in eight octets.
constexpr frField kProcessIdSelection[] = {frOneOf(&kSelectionChoice)};
constexpr frFields kProcessIdSelectionFields = frRecordOf(kProcessIdSelection, sizeof(frProcessIdSelection), kTypeFault);

// Each reference's number in its list, from 1.
void numberReferences(frVbag* vp) {
  // This relies on `pd.vp` holding `narray` frObjPropRef records. When `narray` is 0 the loop
  // never reads the pointer.
  auto* refs = static_cast<frObjPropRef*>(vp->pd.vp);
  // The numbers run from 1, so three references receive 1, 2 and 3.
  for (dword i = 0; i < vp->narray; ++i) refs[i].listelement = i + 1;
}

dword decodeObjPropRefs(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  dword r = frGatherElements(np, end, vp, &frObjPropRefCoder, cx);
  // References are numbered only after a successful walk.
  if (!r) numberReferences(vp);
  return r;
}

// These are the single octets of opening and closing context tag 0.
constexpr octet kOpeningZero = 0x0E;
constexpr octet kClosingZero = 0x0F;

// The references sit inside opening and closing tag 0; a value without them
// is empty.
dword decodeSetpointReferences(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  // When the opening tag is absent, or the input is at `end`, the function succeeds without moving
  // the cursor and gathers nothing.
  if (*np >= end || **np != kOpeningZero) return 0;
  // A local cursor is used so that `*np` stays put if the walk fails.
  octet* cursor = *np + 1;
  frValueContext inner = *cx;
  // The copy of the context names the closing tag 0 as the end of the elements, and the caller's
  // context is left unchanged.
  inner.etag = kClosingZero;
  dword r = frGatherElements(&cursor, end, vp, &frSetpointReferenceCoder, &inner);
  if (r) return r;
  // After numbering, `*np` moves one octet past where the walk left the cursor, which skips the
  // closing tag named by `etag`.
  numberReferences(vp);
  *np = cursor + 1;
  return 0;
}

int encodeSetpointReferences(bag* b, frVbag* vb, const frValueContext*) {
  // An empty list writes nothing, matching the decoder, which reads a value without the tags as
  // empty.
  if (vb->narray == 0) return 0;
  // A non-empty list with a null block fails, as does a bag that refuses the opening tag.
  if (!vb->pd.vp || bagOutB(b, kOpeningZero)) return 1;
  const auto* refs = static_cast<const frObjPropRef*>(vb->pd.vp);
  for (dword i = 0; i < vb->narray; ++i)
    if (frEncodeRecord(b, &refs[i], &frObjPropRefFields)) return 1;
  return bagOutB(b, kClosingZero) ? 1 : 0;
}

}  // namespace

extern "C" {

constinit const frValueCoder frRecipientAddrCoder = frRecordCoder<&kRecipientFields>();
// Values decode through decodeObjPropRefs, so their references are numbered. Encoding and release
// go record by record.
constinit const frValueCoder frObjPropRefCoder = frRecordCoderDecodedBy<&frObjPropRefFields>(decodeObjPropRefs);
// Decoding and encoding are both replaced. Release stays record by record, and the reference table
// owns no blocks.
constinit const frValueCoder frSetpointReferenceCoder = [] {
  frValueCoder c = frRecordCoder<&frObjPropRefFields>();
  c.decodeValue = decodeSetpointReferences;
  c.encodeValue = encodeSetpointReferences;
  return c;
}();
constinit const frValueCoder frVTSessionCoder = frRecordCoder<&kVTSessionFields>();
constinit const frValueCoder frDestinationCoder = frRecordCoder<&kDestinationFields>();
constinit const frValueCoder frSessionKeyCoder = frRecordCoder<&kSessionKeyFields>();
// Releasing an element frees its `pid` block as `freeit` directs.
constinit const frValueCoder frReadAccessSpecCoder = frRecordCoder<&kReadAccessSpecFields>();
constinit const frValueCoder frDeviceObjRefCoder = frRecordCoder<&frDeviceObjRefFields>();
constinit const frValueCoder frDeviceObjPropRefCoder = frRecordCoder<&frDeviceObjPropRefFields>();
constinit const frValueCoder frReadAccessResultCoder = frRecordCoder<&kReadAccessResultFields>();
constinit const frValueCoder frPropertyAccessResultCoder = frRecordCoder<&kPropertyAccessResultFields>();
constinit const frValueCoder frCOVSubscriptionCoder = frRecordCoder<&kCOVSubscriptionFields>();
constinit const frValueCoder frEventNotificationSubscriptionCoder = frRecordCoder<&kEventSubscriptionFields>();
// This coder handles the whole value and keeps the selection inline in `pd`, so there is no block
// to release.
constinit const frValueCoder frProcessIdSelectionCoder =
    frWholeValueCoder(frDecodeInline<&kProcessIdSelectionFields>, frEncodeInline<&kProcessIdSelectionFields>);
}
