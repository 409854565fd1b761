#pragma once

#include "bacnet/stack/fr_types.h"

// The gateway's one BACnet object, its Device object, as the stack's
// callbacks describe it (callbacks.h): the object exists with the
// properties of the stack's all list (DEalllist), each of them reported
// writable (the write callback decides); the stack serves their values
// itself except the serial number, which the gateway serves from the
// serial-number file. Writes of the instance, name, location, description,
// APDU timeout and APDU retries are stored through PortConfig into the main
// configuration file; a write of the instance or the name raises the
// database revision.

// Whether `propid` is all, required, optional or one of the list `alllist`
// (ending with 0xFFFFFFFF).
bool isPropSupported(const dword* alllist, dword propid);
