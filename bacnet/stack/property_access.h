#pragma once

#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/value_types.h"

// One property access of ReadProperty, ReadPropertyMultiple or
// WriteProperty: every property that these services read or write goes
// through ReadWriteOneProperty, which asks the application whether the
// object and property exist (fraGetPropertyInfo), serves the own Device
// object's standard properties itself from a fresh frDevInfo and the stack's
// own state, and passes everything else to fraReadProperty and
// fraWriteProperty (callbacks.h).
//
// Order of the checks, each answered with its error word:
//   1. A read of the Device with the wildcard identifier frWildcardDevice
//      reads the own Device (*oid is rewritten); a write keeps the wildcard.
//   2. Unknown object type or object: unknown-object; unknown property:
//      unknown-property.
//   3. An array property with an index given as frNoArrayIndex:
//      invalid-array-index. An index on a property that is not an array:
//      property-is-not-an-array.
//   4. A property the application does not let write: write-access-denied
//      (for reads too).
//   5. The own Device: writes of the slave-proxy properties
//      (frPropAutoSlaveDiscovery to frPropSlaveProxyEnable) unknown-property,
//      every other write to fraWriteProperty (and frDevInfoIsChanged after
//      an accepted one); reads to the Device engine. Another Device
//      instance: unknown-object. Other objects: fraReadProperty and
//      fraWriteProperty.
//
// The Device engine clears the container's element count and ownership
// flag, checks the property with fraHaveProperty and serves it; a property
// that the device does not have (no location, no clock, no segmentation...)
// is unknown-property. Object-list, property-list and device-address-binding
// values live in blocks from fruMalloc (freeit 1, released with dFreeANY by
// the caller after encoding); a failed allocation is frErrNoMemory.
//
// frPropAll, frPropRequired and frPropOptional walk their list (DEalllist,
// DEreqlist, DEoptlist): *nextpid holds the property served last (the list's
// own identifier to begin with); each call serves the next property the
// device has, passing over property-list, repeated entries and, for
// optional, identifiers from 512 on, and leaves its identifier in *nextpid.
// The result is that property's word. After the last one *nextpid is
// frEndOfList and the result unknown-property.

extern "C" {

enum : octet { frAccessWrite = 0x01, frAccessIndexGiven = 0x80 };
enum : dword {
  frEndOfList = 0xFFFFFFFFu,
  frWildcardDevice = 0x023FFFFFu,
};

// The Device's property lists, each ending with frEndOfList; the first entry
// is the list's own identifier. DEalllist is also the set of properties the
// Device object has. Its maximum APDU stands under frPropOwnMaxApdu.
extern const dword DEalllist[];
extern const dword DEreqlist[];
extern const dword DEoptlist[];

int ReadWriteOneProperty(dword vdev, dword* oid, dword propid, dword arrayindex, octet params, frVbag* vb,
                         dword* nextpid);

// The Device engine's value of one property of the own Device (oid) from
// `info`, without the fraHaveProperty check: 0 with vb filled, or the error
// word; a property the engine does not serve goes to fraReadProperty.
int frServeDeviceProperty(dword vdev, const frDevInfo* info, dword oid, dword propid, dword aindex, frVbag* vb);
}
