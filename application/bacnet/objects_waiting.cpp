/*
 * Indexes the devices by instance once and returns a counter that, for a silent device's instance,
 * counts the distinct configured objects its open reads wait on.
 */
#include "application/bacnet/objects_waiting.h"

#include <set>
#include <unordered_map>

#include "application/device/bacnet/bacnet_device.h"

namespace {

// How many configured objects the device's open reads are for, each once.
std::size_t countObjectsOfOpenReads(const bacnetDevice& device) {
  // A set of pointers counts an object that several open requests read only once; keys outside the
  // invoke-id range and records without an object are skipped.
  std::set<const BACnetObjRef*> objects;
  for (const auto& [key, record] : device.GetInvokeRecords())
    if (bacnetDevice::isInvokeIdKey(key) && record.object) objects.insert(record.object);
  return objects.size();
}

}  // namespace

std::function<std::size_t(uint32_t instance)> objectsWaitingCounter(const std::vector<bacnetDevice*>& devices) {
  std::unordered_map<uint32_t, const bacnetDevice*> byInstance;
  // With a repeated instance, emplace keeps the first device.
  for (const bacnetDevice* device : devices) byInstance.emplace(device->instance, device);
  return [byInstance = std::move(byInstance)](uint32_t instance) -> std::size_t {
    const auto found = byInstance.find(instance);
    return found == byInstance.end() ? 0 : countObjectsOfOpenReads(*found->second);
  };
}
