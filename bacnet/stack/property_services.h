#pragma once

#include "bacnet/stack/npool.h"
#include "bacnet/stack/value_types.h"

// The server side of ReadProperty, ReadPropertyMultiple and WriteProperty
// (ASHRAE 135 clauses 15.5, 15.7, 15.9). Every property goes through
// ReadWriteOneProperty (property_access.h); the dispatcher calls each handler
// with the parameters after the service choice (op, dsize octets) and g_vb,
// cleared for the request.
//
// ReadProperty: context tags 0 (object) and 1 (property), optionally 2
// (index), and nothing after them, else Reject invalid-tag. frPropAll,
// frPropRequired and frPropOptional are read-access-denied; so is
// frPropLogBuffer of frObjTrendLog, frObjEventLog and frObjTrendLogMultiple,
// which is unknown-property of other objects. A failed access is sent as an
// Error; a value as the ComplexACK through bagTransmit (segmented when
// needed, segmentation.h).
//
// ReadPropertyMultiple: every read-access list is the object
// (context 0), opening tag 1, one or more property references (property
// context 0, optional index context 1) and closing tag 1; anything else, an
// empty request included, is Rejected (invalid-tag, missing-required-
// parameter for an empty one). All, required and optional list every
// property they find (absent ones leave no trace); an index on them makes
// the whole answer an Error property-is-not-an-array. Failed accesses stand
// as error results among the values.
//
// WriteProperty: object and property are required; fraHaveProperty checks
// the property before the value is looked at (its word is sent as an
// Error). The value (opening and closing tag 3, dANY) is required
// (Reject missing-required-parameter without it, invalid-tag when it is
// malformed); a value this stack cannot hold is an Error invalid-data-type.
// An optional priority (context 4) must be 1 to 16 (else Reject
// parameter-out-of-range); nothing may follow. An accepted write gets a
// SimpleACK.
//
// A reply bag that cannot be had or filled is answered with Reject other.
// Every value with its ownership flag set is released with dFreeANY once the
// reply is built.

extern "C" {

// The value container of the server-side services.
extern frVbag g_vb;

void HandleReadProperty(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb);
void HandleReadPropertyMultiple(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb);
void HandleWriteProperty(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb);
}
