/*
 * Answers one property access for the read and write services. gate first checks existence, array
 * use and writability through the application's property info. Objects other than the Device then
 * go straight to the application's read and write callbacks. The own Device is served by
 * frServeDeviceProperty from a freshly filled frDevInfo. Device list reads (all, required,
 * optional) walk one of the three exported tables, one property per call, with the caller's
 * *nextpid carrying the position between calls.
 */
#include "bacnet/stack/property_access.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr dword firstProprietary = 512;

bool isListRead(dword propid) { return propid == frPropAll || propid == frPropRequired || propid == frPropOptional; }

// Any identifier other than all or required selects the optional list, so callers pass only the
// three list identifiers.
const dword* listOf(dword propid) {
  switch (propid) {
    case frPropAll: return DEalllist;
    case frPropRequired: return DEreqlist;
    default: return DEoptlist;
  }
}

// True when the entry at `at` equals an earlier one, found by a linear scan. A repeated entry,
// such as frPropDatabaseRevision in DEreqlist, is therefore served once.
bool standsEarlier(const dword* list, unsigned at) {
  for (unsigned i = 0; i < at; ++i) {
    if (list[i] == list[at]) return true;
  }
  return false;
}

// Resets only the element count and the ownership flag; every other field keeps its value.
void clearValue(frVbag* vb) {
  vb->narray = 0;
  vb->freeit = 0;
}

// The next property of the list that the device has, after *nextpid.
int walk(dword vdev, const frDevInfo& info, dword oid, dword listid, frVbag* vb, dword* nextpid) {
  const dword* list = listOf(listid);
  unsigned at = 0;
  while (list[at] != frEndOfList && list[at] != *nextpid) ++at;
  if (list[at] != frEndOfList) ++at;
  for (; list[at] != frEndOfList; ++at) {
    const dword p = list[at];
    if (p == frPropPropertyList || standsEarlier(list, at)) continue;
    if (listid == frPropOptional && p >= firstProprietary) continue;
    // A nonzero word from the application means the device lacks the property, so it is passed
    // over and not returned.
    if (fraHavePropertyEx(vdev, oid, p) != 0) continue;
    clearValue(vb);
    // Any result except unknown-property ends this call, errors included, so the caller sees that
    // property with its error word.
    const int r = frServeDeviceProperty(vdev, &info, oid, p, frNoArrayIndex, vb);
    if (r == (int)frErrUnknownProperty) continue;  // absent here
    *nextpid = p;
    return r;
  }
  *nextpid = frEndOfList;
  return (int)frErrUnknownProperty;
}

// The Device engine: one property of the own Device, or the next one of a list.
int readOwnDevice(dword vdev, const frDevInfo& info, dword oid, dword propid, dword aindex, frVbag* vb,
                  dword* nextpid) {
  // Cleared before either branch, so a count or flag left from an earlier property is not taken as
  // this one's.
  clearValue(vb);
  if (isListRead(propid)) {
    // Without a caller's cursor, a local one starting at the list's own identifier is used, so the
    // call serves only the first property the device has.
    dword start = propid;
    return walk(vdev, info, oid, propid, vb, nextpid ? nextpid : &start);
  }
  // fraHavePropertyEx's word is returned as it is; only 0 lets the engine serve.
  if (const int r = fraHavePropertyEx(vdev, oid, propid)) return r;
  return frServeDeviceProperty(vdev, &info, oid, propid, aindex, vb);
}

// Step 2 and 3 of the contract: the gate and the array checks.
int gate(dword vdev, dword oid, dword propid, dword arrayindex, octet params) {
  bool knowntype = false, knownprop = false, isarray = false, iswritable = false;
  const bool exists = fraGetPropertyInfoEx(vdev, oid, propid, &knowntype, &knownprop, &isarray, &iswritable);
  // The wildcard Device passes even when the application reports no such object.
  if (!knowntype || (!exists && oid != frWildcardDevice)) return (int)frErrUnknownObject;
  if (!knownprop) return (int)frErrUnknownProperty;
  const bool write = params & frAccessWrite;
  // Writes take the index flag from params, and reads take it from the index itself, so a read
  // with index frNoArrayIndex counts as no index.
  const bool indexGiven = write ? (params & frAccessIndexGiven) != 0 : arrayindex != frNoArrayIndex;
  // Example: an index encoded as 0xFFFFFFFF on an array property sets the flag yet equals
  // frNoArrayIndex, so the result is invalid-array-index.
  if (isarray && (params & frAccessIndexGiven) && arrayindex == frNoArrayIndex) return (int)frErrInvalidArrayIndex;
  if (!isarray && indexGiven) return (int)frErrNotAnArray;
  // Applies to reads as well as writes.
  if (!iswritable) return (int)frErrWriteAccessDenied;
  return 0;
}

bool isOwnDeviceWriteRefused(dword propid) {
  return propid >= frPropAutoSlaveDiscovery && propid <= frPropSlaveProxyEnable;
}

}  // namespace

extern "C" {

// Each list starts with its own identifier, which walk steps past, and ends with frEndOfList. walk
// skips frPropPropertyList entries.
const dword DEalllist[] = {frPropAll, frPropObjectIdentifier, frPropObjectName, frPropObjectType, frPropSystemStatus,
                           frPropVendorName, frPropVendorIdentifier, frPropModelName, frPropFirmwareRevision,
                           frPropApplicationSoftwareVersion, frPropLocation, frPropDescription, frPropProtocolVersion,
                           frPropProtocolRevision, frPropOwnMaxApdu, frPropSegmentationSupported,
                           frPropUtcOffset, frPropDaylightSavingsStatus, frPropApduTimeout, frPropApduSegmentTimeout,
                           frPropNumberOfApduRetries, frPropProtocolServicesSupported,
                           frPropProtocolObjectTypesSupported, frPropObjectList, frPropLocalTime, frPropLocalDate,
                           frPropDeviceAddressBinding, frPropMaxSegmentsAccepted, frPropDatabaseRevision,
                           frPropProfileName, frPropSerialNumber, frPropPropertyList, frEndOfList};
const dword DEreqlist[] = {frPropRequired, frPropObjectIdentifier, frPropObjectName, frPropObjectType,
                           frPropSystemStatus, frPropVendorName, frPropVendorIdentifier, frPropModelName,
                           frPropFirmwareRevision, frPropApplicationSoftwareVersion, frPropProtocolVersion,
                           frPropProtocolRevision, frPropOwnMaxApdu, frPropSegmentationSupported,
                           frPropApduTimeout, frPropNumberOfApduRetries, frPropProtocolServicesSupported,
                           frPropProtocolObjectTypesSupported, frPropObjectList, frPropLocalTime, frPropLocalDate,
                           frPropMaxMaster, frPropMaxInfoFrames, frPropDeviceAddressBinding, frPropMaxSegmentsAccepted,
                           frPropDatabaseRevision, frPropDatabaseRevision, frPropDeviceAddressBinding,
                           frPropPropertyList, frEndOfList};
const dword DEoptlist[] = {frPropOptional, frPropLocation, frPropDescription, frPropUtcOffset,
                           frPropDaylightSavingsStatus, frPropApduSegmentTimeout, frPropLocalTime, frPropLocalDate,
                           frPropMaxMaster, frPropMaxInfoFrames, frPropMaxSegmentsAccepted, frPropSerialNumber,
                           frPropProfileName, frEndOfList};

int ReadWriteOneProperty(dword vdev, dword* oid, dword propid, dword arrayindex, octet params, frVbag* vb,
                         dword* nextpid) {
  const bool write = params & frAccessWrite;
  // Only reads rewrite the wildcard, so afterwards the caller's oid names the own Device. A write
  // keeps the wildcard through the gate.
  if (!write && *oid == frWildcardDevice) *oid = frObjectId(frObjDevice, di.deviceinstance);
  if (const int r = gate(vdev, *oid, propid, arrayindex, params)) return r;
  // Objects other than Device go to the application unchanged, nextpid included, so list reads of
  // them are walked by fraReadPropertyEx.
  if (frObjectType(*oid) != frObjDevice) {
    if (write) return fraWritePropertyEx(vdev, *oid, propid, arrayindex, vb);
    return fraReadPropertyEx(vdev, *oid, propid, arrayindex, vb, nextpid);
  }
  frDevInfo info;
  // Zeroed first, so any fields the application leaves unset read as zero.
  memset(&info, 0, sizeof info);
  fraGetDeviceInfoEx(vdev, &info);
  // A Device of another instance is refused here, after the gate accepted it.
  if (frObjectInstance(*oid) != info.deviceinstance) return (int)frErrUnknownObject;
  if (!write) return readOwnDevice(vdev, info, *oid, propid, arrayindex, vb, nextpid);
  if (isOwnDeviceWriteRefused(propid)) return (int)frErrUnknownProperty;
  const int r = fraWritePropertyEx(vdev, *oid, propid, arrayindex, vb);
  // Only an accepted write signals the change.
  if (r == 0) frDevInfoIsChanged();
  return r;
}
}
