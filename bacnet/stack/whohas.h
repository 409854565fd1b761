#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

// Who-Has and I-Have (ASHRAE 135 clause 16.9), the device's side.
//
// A Who-Has names an object by identifier (context 2) or by name (context 3,
// at most frWhoHasNameLength octets), optionally within a device-instance
// range (context 0 and 1, both up to frLargestInstance, low not above high).
// A request that is malformed, names an object by a longer name, was
// addressed to a particular remote network, or whose range leaves out the own
// instance is ignored; any other is handed to the application once
// (fraWhoHas), by name when it gives no identifier, with the network the
// request went to (0 local, frGlobalNetwork global). The application answers
// with frTransmitIHave when the device has the object.

extern "C" {

enum : unsigned { frWhoHasNameLength = 120 };

// ap: the Who-Has parameters (after 10 07), alen octets.
void HandleWhoHas(frSource* src, octet* ap, word alen);
// Hands one Who-Has to the application: by name when oname is given, else
// by the object identifier of objtype and objinst.
void DoWhoHas(frSource* src, dword objinst, frString* oname, word objtype, dword vdev);

// Broadcasts an I-Have for an object of the own device: DNET `dnet` when it
// is not 0, the own Device identifier, objid and the name. Nothing while
// initiation is disabled, without a Device of its own (fr.h), or when no
// buffer can be had.
void frTransmitIHave(word dnet, dword objid, frString* oname);
void frTransmitIHaveEx(dword vdev, word dnet, dword objid, frString* oname);
}
