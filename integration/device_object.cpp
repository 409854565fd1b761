// The stack's questions about the gateway's objects and properties, and the
// one property the stack does not serve itself (device_object.h).
#include "integration/device_object.h"

#include "application/comm_config.h"
#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_access.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/stack_strings.h"

namespace {

// Only the type part of the identifier is checked, so a Device identifier with any instance counts
// as this device.
bool isDevice(dword objid) { return frObjectType(objid) == frObjDevice; }

}  // namespace

bool isPropSupported(const dword* alllist, dword propid) {
  makeLog(debug, "bool isPropSupported(dword*, dword)");
  // The three special property ids pass without walking the list.
  if (propid == frPropOptional || propid == frPropAll || propid == frPropRequired) return true;
  // The list must end with frEndOfList; the walk stops only there.
  for (const dword* p = alllist; *p != frEndOfList; ++p) {
    if (*p == propid) return true;
  }
  return false;
}

extern "C" {

dword fraGetNumberOfObjects(void) { return 1; }

dword fraGetNextObject(dword obid) {
  makeLog(debug, "dword fraGetNextObject(dword)");
  // frNoObject starts the enumeration and yields the Device; any other id ends it, matching the
  // count of one object.
  return obid == frNoObject ? frObjectId(frObjDevice, di.deviceinstance) : frNoObject;
}

int fraHaveProperty(dword objid, dword propid) {
  makeLog(debug, "int fraHaveProperty(dword, dword)");
  if (!isDevice(objid)) return (int)frErrUnknownObject;
  return isPropSupported(DEalllist, propid) ? 0 : (int)frErrUnknownProperty;
}

bool fraGetPropertyInfo(dword objid, dword propid, bool* knowntype, bool* knownprop, bool* isarray,
                        bool* iswritable) {
  *knowntype = *knownprop = *isarray = *iswritable = false;
  const int have = fraHaveProperty(objid, propid);
  *knowntype = true;
  if (have == (int)frErrUnknownObject) return false;
  if (have != 0) return true;
  *knownprop = true;
  bool array = false;
  // isarray stays false when the datatype table has no entry for the property.
  if (AnyDatatype(frObjDevice, propid, &array) != adtNoValue) *isarray = array;
  *iswritable = true;
  return true;
}

int fraReadProperty(dword objid, dword propid, dword, frVbag* vp, dword*) {
  makeLog(debug, "int fraReadProperty(dword, dword, dword, frVbag*, dword*)");
  if (!isDevice(objid)) return (int)frErrUnsupportedObjectType;
  // Every property but the serial number is refused here with unknown-property.
  if (propid != frPropSerialNumber) return (int)frErrUnknownProperty;
  // Each read allocates its own string with fruMalloc and marks the value with freeit, not a
  // static buffer as the Device texts use.
  auto* text = static_cast<FRRCString*>(fruMalloc(sizeof(FRRCString)));
  if (!text) return (int)frErrNoMemory;
  setStackString(*text, PortConfig.serialnumber);
  vp->pdtype = adtCharString;
  vp->pd.sp = &text->frs;
  vp->freeit = 1;
  return 0;
}
}
