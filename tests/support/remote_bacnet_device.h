#pragma once

// Remote BACnet devices made by the "bacnetDevices" loader from a JSON entry,
// with values put into their store as the read synchronizer would:
//
//   auto device = loadRemoteDevice(entry);
//   storeValues(*device, "Temp", {{85, 21.5f}, {117, 62ul}});

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/bacnet/bacnet_device.h"
#include "application/device/bacnet/bacnet_device_loader.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"

// Force push and COV lifetime of the loaded objects, in seconds.
inline std::unique_ptr<bacnetDevice> loadRemoteDevice(const nlohmann::json& entry, uint32_t forcePush = 60,
                                                      uint64_t covLifetime = 300) {
  std::vector<bacnetDevice*> devices;
  loadBACnetDevices(nlohmann::json::array({entry}), forcePush, covLifetime, devices);
  return std::unique_ptr<bacnetDevice>(devices.at(0));
}

inline BACnetObjRef& remoteObject(bacnetDevice& device, const std::string& name) {
  auto object = device.mObjRef.find(name);
  if (object == device.mObjRef.end()) throw std::out_of_range("no object " + name);
  return *object->second;
}

// One result of the object, as one answer delivers it, received at
// `receivedAtMs` (milliseconds since the epoch), or now when 0.
inline void storeValues(bacnetDevice& device, const std::string& objectName,
                        const std::map<uint32_t, PropertyValue>& values, int64_t receivedAtMs = 0) {
  BACnetObjRef& object = remoteObject(device, objectName);
  objectPropertyValStruct result;
  result.objectID = frObjectId(object.type, object.instance);
  result.aindex = frNoArrayIndex;
  result.propertyResult = values;
  result.receivedAtMs = receivedAtMs;
  object.SetPropertyValueMap(result);
}
