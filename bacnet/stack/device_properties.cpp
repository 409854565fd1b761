// The Device engine: the values of the own Device object's standard
// properties, from the device information the application gave for this
// access and from the stack's own state (property_access.h).

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_access.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/record_types.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/services_supported.h"
#include "bacnet/stack/transactions.h"

namespace {

constexpr dword protocolVersion = 1;
constexpr dword protocolRevision = 14;

// The services the Device serves, the bits set in its
// Protocol_Services_Supported of 41 bits (services 0 to 40).
constexpr word servedServices[] = {
    frConfirmedServiceBit(frServiceReadProperty),
    frConfirmedServiceBit(frServiceReadPropertyMultiple),
    frConfirmedServiceBit(frServiceWriteProperty),
    frConfirmedServiceBit(frServiceDeviceCommunicationControl),
    frUnconfirmedServiceBit(frServiceWhoHas),
    frUnconfirmedServiceBit(frServiceWhoIs),
};
constexpr word servicesSupportedBits = 41;
// Built at compile time from servedServices, with one bit set for each listed service; the bit
// count, not the octet count, is reported as the bit string's length.
constexpr auto servicesSupported = frServicesSupportedOctets<servicesSupportedBits>(servedServices);
constexpr word objectTypesSupportedBits = 55;
// Seven octets hold 56 bits, so the last bit of the last octet is never reported.
constexpr unsigned objectTypesSupportedOctets = 7;

// The properties of the Device that its list properties leave out of the
// property-list.
constexpr dword notInPropertyList[] = {frPropAll, frPropObjectIdentifier, frPropObjectName, frPropObjectType,
                                       frPropOptional, frPropRequired, frPropPropertyList};

// What every Serve function gets: the virtual device, the device information the application gave,
// the Device's object identifier and the requested array index (frNoArrayIndex for the whole
// value).
struct Access {
  dword vdev;
  const frDevInfo* info;
  dword oid;
  dword aindex;
};

// Returns 0 with the value in vb, or an error word.
typedef int (*Serve)(const Access& a, frVbag* vb);

int scalar(frVbag* vb, byte type, dword value) {
  vb->pdtype = type;
  vb->pd.uval = value;
  return 0;
}

int text(frVbag* vb, frString* s) {
  if (!s) return (int)frErrUnknownProperty;
  vb->pdtype = adtCharString;
  vb->pd.sp = s;
  return 0;
}

int bits(frVbag* vb, const byte* octets, unsigned n, word nbits) {
  vb->pdtype = adtBitString;
  vb->len = nbits;
  // nbits, not n, becomes the value's length, so unused bits of the last octet are not reported.
  memcpy(vb->pd.bval, octets, n);
  return 0;
}

// An array of 32-bit elements in a block of its own.
int dwordArray(frVbag* vb, byte type, dword count, dword* (*fill)(dword* out, dword count, const Access& a),
               const Access& a) {
  vb->pdtype = type;
  // narray is set before the count check, so an empty array is reported with 0 elements and no
  // block.
  vb->narray = (word)count;
  if (count == 0) return 0;
  dword* block = static_cast<dword*>(fruMalloc(count * sizeof(dword)));
  if (!block) return (int)frErrNoMemory;
  // The element count is what fill actually wrote, which can be fewer than count, for example when
  // the application lists fewer objects than it counted.
  vb->narray = (word)(fill(block, count, a) - block);
  vb->pd.dp = block;
  // freeit is set only when a block was allocated, never in the count-0 case.
  vb->freeit = 1;
  return 0;
}

template <dword frDevInfo::*Field>
int unsignedField(const Access& a, frVbag* vb) {
  return scalar(vb, adtUnsigned, a.info->*Field);
}

template <frString* frDevInfo::*Field>
int textField(const Access& a, frVbag* vb) {
  return text(vb, a.info->*Field);
}

// Properties that a device without segmentation does not have.
template <dword frDevInfo::*Field>
int segmentationField(const Access& a, frVbag* vb) {
  // With segmentation ssNone, APDU_Segment_Timeout and Max_Segments_Accepted read as unknown
  // properties instead of reporting a value.
  if (a.info->segmentation == ssNone) return (int)frErrUnknownProperty;
  return scalar(vb, adtUnsigned, a.info->*Field);
}

// Properties of the clock, absent while it is unavailable.
template <int (*FromClock)(const frTimeDate& t, frVbag* vb)>
int clockField(const Access&, frVbag* vb) {
  frTimeDate t;
  // Zeroed so fields the application leaves unset read as 0; a false return from fraGetTimeDate
  // makes all four clock properties unknown.
  memset(&t, 0, sizeof t);
  if (!fraGetTimeDate(&t)) return (int)frErrUnknownProperty;
  return FromClock(t, vb);
}

int utcOffset(const frTimeDate& t, frVbag* vb) {
  vb->pdtype = adtInteger;
  vb->pd.sval = t.utcoffset;
  return 0;
}

int daylightSaving(const frTimeDate& t, frVbag* vb) { return scalar(vb, adtBoolean, t.dst ? 1 : 0); }

int localTime(const frTimeDate& t, frVbag* vb) {
  vb->pdtype = adtTime;
  vb->pd.tval = frTime{t.hour, t.minute, t.second, t.hundredths};
  return 0;
}

int localDate(const frTimeDate& t, frVbag* vb) {
  vb->pdtype = adtDate;
  // The date's year octet holds the year less 1900; for example, 2024 becomes 124.
  vb->pd.dtval = frDate{(byte)(t.year - 1900), t.month, t.day, t.weekday};
  return 0;
}

int objectIdentifier(const Access& a, frVbag* vb) { return scalar(vb, adtObjectID, a.oid); }
int objectType(const Access&, frVbag* vb) { return scalar(vb, adtEnumerated, frObjDevice); }
int systemStatus(const Access& a, frVbag* vb) {
  return scalar(vb, adtEnumerated, (dword)fraGetSystemStatusEx(a.vdev));
}
int vendorIdentifier(const Access& a, frVbag* vb) { return scalar(vb, adtUnsigned, a.info->vendor_id); }
int version(const Access&, frVbag* vb) { return scalar(vb, adtUnsigned, protocolVersion); }
int revision(const Access&, frVbag* vb) { return scalar(vb, adtUnsigned, protocolRevision); }
int segmentation(const Access& a, frVbag* vb) { return scalar(vb, adtEnumerated, a.info->segmentation); }
int retries(const Access& a, frVbag* vb) { return scalar(vb, adtUnsigned, a.info->apdu_retries); }

int services(const Access&, frVbag* vb) {
  return bits(vb, servicesSupported.data(), servicesSupported.size(), servicesSupportedBits);
}

int objectTypes(const Access& a, frVbag* vb) {
  return bits(vb, a.info->object_types_supported, objectTypesSupportedOctets, objectTypesSupportedBits);
}

// MS/TP values of the home port; BACnet/IP has none.
template <byte (frDevInfo::*Field)[1]>
int homePortField(const Access& a, frVbag* vb) {
  // The fields are one-element arrays, so sizeof is 1 and only portHome 0 yields a value; any
  // other home port reads as unknown.
  if (portHome >= sizeof(a.info->*Field)) return (int)frErrUnknownProperty;
  return scalar(vb, adtUnsigned, (a.info->*Field)[portHome]);
}

// Answers unknown-property itself, so the request never reaches the application's
// fraReadPropertyEx.
int absent(const Access&, frVbag*) { return (int)frErrUnknownProperty; }

// Walks the application's objects from frNoObject, one per step, and stops early at frNoObject;
// returns one past the last element written.
dword* fillObjects(dword* out, dword count, const Access& a) {
  dword id = frNoObject;
  for (dword i = 0; i < count; ++i) {
    id = fraGetNextObjectEx(a.vdev, id);
    if (id == frNoObject) break;
    *out++ = id;
  }
  return out;
}

int objectList(const Access& a, frVbag* vb) {
  const dword count = fraGetNumberOfObjectsEx(a.vdev);
  // Index 0 is the array's length and no index means the whole list; for example, index 3 takes
  // three steps of fraGetNextObjectEx from frNoObject and reports the third object.
  if (a.aindex == 0) return scalar(vb, adtUnsigned, count);
  if (a.aindex == frNoArrayIndex) return dwordArray(vb, adtObjectList, count, fillObjects, a);
  if (a.aindex > count) return (int)frErrInvalidArrayIndex;
  dword id = frNoObject;
  for (dword i = 0; i < a.aindex; ++i) id = fraGetNextObjectEx(a.vdev, id);
  // The count and the walk come from separate calls; if the walk runs out first, the index is
  // treated as invalid.
  if (id == frNoObject) return (int)frErrInvalidArrayIndex;
  return scalar(vb, adtObjectID, id);
}

// A linear search of the seven excluded identifiers.
bool inPropertyList(dword p) {
  for (dword left : notInPropertyList) {
    if (p == left) return false;
  }
  return true;
}

dword propertyListCount() {
  dword n = 0;
  // DEalllist ends at frEndOfList; this count and fillProperties must skip the same entries so the
  // array's length matches its elements.
  for (const dword* p = DEalllist; *p != frEndOfList; ++p) n += inPropertyList(*p);
  return n;
}

dword* fillProperties(dword* out, dword count, const Access&) {
  // Stops at the end of DEalllist or once count elements are written, whichever comes first.
  for (const dword* p = DEalllist; *p != frEndOfList && count; ++p) {
    if (!inPropertyList(*p)) continue;
    *out++ = *p;
    --count;
  }
  return out;
}

int propertyList(const Access& a, frVbag* vb) {
  const dword count = propertyListCount();
  if (a.aindex == 0) return scalar(vb, adtUnsigned, count);
  if (a.aindex == frNoArrayIndex) return dwordArray(vb, adtEnumerated, count, fillProperties, a);
  if (a.aindex > count) return (int)frErrInvalidArrayIndex;
  dword k = 0;
  for (const dword* p = DEalllist; *p != frEndOfList; ++p) {
    // k counts only listed properties, so index 1 is the first property that inPropertyList keeps.
    if (inPropertyList(*p) && ++k == a.aindex) return scalar(vb, adtEnumerated, *p);
  }
  return (int)frErrInvalidArrayIndex;
}

// A slot takes part only if it holds a device and its binding is no longer pending.
bool bound(const frBACnetdevice& d) { return d.devinst != frFreeDevice && d.src.slen != frBindingPending; }

// A routed device is reached through a router: its address is the SADR on
// its network, not the router's MAC address.
frAddressBinding bindingOf(const frBACnetdevice& d) {
  frAddressBinding b;
  memset(&b, 0, sizeof b);
  b.deviceobjid = frObjectId(frObjDevice, d.devinst);
  b.addr.network = d.src.snet;
  const octet* mac = d.src.snet ? d.src.sradr : d.src.sadr;
  const octet len = d.src.snet ? d.src.srlen : d.src.slen;
  // The copy length is capped at frMaxMacOctets; a longer MAC keeps only its first frMaxMacOctets
  // octets.
  b.addr.noctets = (word)(len < frMaxMacOctets ? len : (octet)frMaxMacOctets);
  memcpy(b.addr.address, mac, b.addr.noctets);
  return b;
}

int addressBindings(const Access& a, frVbag* vb) {
  // Device_Address_Binding is a list, so any array index, 0 included, is refused.
  if (a.aindex != frNoArrayIndex) return (int)frErrNotAnArray;
  word count = 0;
  // Counted first so that one block of exactly count bindings is allocated; the second loop
  // applies the same bound test to fill it.
  for (const frBACnetdevice& d : devlist) count = (word)(count + bound(d));
  // With no bound devices the value is an empty list, and no block is allocated.
  if (count == 0) return scalar(vb, adtEmptyList, 0);
  frAddressBinding* block = static_cast<frAddressBinding*>(fruMalloc(count * sizeof(frAddressBinding)));
  if (!block) return (int)frErrNoMemory;
  frAddressBinding* out = block;
  for (const frBACnetdevice& d : devlist) {
    if (bound(d)) *out++ = bindingOf(d);
  }
  vb->pdtype = adtAddressBinding;
  vb->narray = count;
  vb->pd.vp = block;
  vb->freeit = 1;
  return 0;
}

struct Entry {
  dword propid;
  Serve serve;
};

// Searched linearly by frServeDeviceProperty; a property listed twice is served by its first
// entry, and any property not listed goes to the application.
const Entry engine[] = {
    {frPropObjectIdentifier, objectIdentifier},
    {frPropObjectName, textField<&frDevInfo::device_name>},
    {frPropObjectType, objectType},
    {frPropSystemStatus, systemStatus},
    {frPropVendorName, textField<&frDevInfo::vendor_name>},
    {frPropVendorIdentifier, vendorIdentifier},
    {frPropModelName, textField<&frDevInfo::model_name>},
    {frPropFirmwareRevision, textField<&frDevInfo::firmware_rev>},
    {frPropApplicationSoftwareVersion, textField<&frDevInfo::application_software_ver>},
    {frPropLocation, textField<&frDevInfo::location>},
    {frPropDescription, textField<&frDevInfo::description>},
    {frPropProtocolVersion, version},
    {frPropProtocolRevision, revision},
    {frPropOwnMaxApdu, unsignedField<&frDevInfo::max_apdu_len_accepted>},
    {frPropSegmentationSupported, segmentation},
    {frPropUtcOffset, clockField<utcOffset>},
    {frPropDaylightSavingsStatus, clockField<daylightSaving>},
    {frPropApduTimeout, unsignedField<&frDevInfo::apdu_timeout>},
    {frPropApduSegmentTimeout, segmentationField<&frDevInfo::apdu_segment_timeout>},
    {frPropNumberOfApduRetries, retries},
    {frPropProtocolServicesSupported, services},
    {frPropProtocolObjectTypesSupported, objectTypes},
    {frPropObjectList, objectList},
    {frPropLocalTime, clockField<localTime>},
    {frPropLocalDate, clockField<localDate>},
    {frPropDeviceAddressBinding, addressBindings},
    {frPropMaxSegmentsAccepted, segmentationField<&frDevInfo::max_seg_accepted>},
    {frPropDatabaseRevision, unsignedField<&frDevInfo::database_revision>},
    {frPropProfileName, textField<&frDevInfo::profile_name>},
    {frPropPropertyList, propertyList},
    {frPropMaxMaster, homePortField<&frDevInfo::maxmaster>},
    {frPropMaxInfoFrames, homePortField<&frDevInfo::maxinfoframes>},
    {frPropActiveCovSubscriptions, absent},
};

}  // namespace

extern "C" {

// Serves one property of the own Device: entries of engine answer from info and the stack's state,
// and every other property identifier is handed to fraReadPropertyEx with the same arguments and a
// null last parameter.
int frServeDeviceProperty(dword vdev, const frDevInfo* info, dword oid, dword propid, dword aindex, frVbag* vb) {
  const Access a{vdev, info, oid, aindex};
  for (const Entry& e : engine) {
    if (e.propid == propid) return e.serve(a, vb);
  }
  return fraReadPropertyEx(vdev, oid, propid, aindex, vb, nullptr);
}
}
