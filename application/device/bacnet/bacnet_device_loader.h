#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/bacnet/bacnet_device.h"

// Creates a remote BACnet device for every entry of "bacnetDevices" (null:
// none), in order, and appends it to `devices` (the caller owns it). Each
// object gets the force-push interval and the COV lifetime given here, and
// each device the COV lifetime (limited to 1 to 28800 s).
//
// Entry: "deviceinstance" (a text holding a number from 0 to 4194303),
// "isCovEnabled" (boolean), "serialnumber" (text), "objproprefs" (array of
// object references, may be absent). Object reference: "property" (array of
// numbers, or one number, may be absent), "object-instance" (number from 0 to
// 4194303), "name" (text), "object-type" (text of the object-type table),
// "priority" (number), "cov" (text holding a number). Numbers are read as the
// configuration store reads its own. Of two objects with the same name the
// first is kept.
//
// A malformed entry raises LoaderError, logged at level 0 first: the
// member's prefix followed by the JSON library's description of the error
// ("Invalid Source Device ID: ", "Invalid COV Status: ", "Invalid Serial
// Number: ", and "Invalid Type in Device Object Property References: " for
// the list and the object references), or by a description of the refused
// value. The device being read is dropped, the devices before it stay in
// `devices`, and no later entry is read.
void loadBACnetDevices(const nlohmann::json& bacnetDevices, uint32_t forcePushSeconds, uint64_t covLifetimeSeconds,
                       std::vector<bacnetDevice*>& devices);
