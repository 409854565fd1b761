// The polling loop's side of the COV subscriptions: the first subscription
// of each object and the renewal of those whose renewal is due, each under a
// new process identifier.
#include "application/bacnet2cloud.h"
#include "application/logging.h"
#include "integration/cov_subscriptions.h"

namespace {

constexpr std::size_t processIDs = lastProcessID - firstProcessID + 1;

// The first identifier from processID on that no subscription holds.
std::optional<uint32_t> freeProcessID() {
  uint32_t id = processID;
  for (std::size_t tried = 0; tried < processIDs; ++tried, id = followingProcessID(id))
    if (covSubscripts.count(id) == 0) return id;
  return std::nullopt;
}

bool holds(const bacnetDevice* device, uint32_t key) {
  return device->GetMapInvokeID().count(static_cast<uint16_t>(key)) != 0;
}

}  // namespace

void BACnet2Cloud::HandleCOV(bacnetDevice* device) {
  for (const auto& [name, entry] : device->mObjRef) {
    BACnetObjRef* object = entry.get();
    std::vector<uint32_t> due;
    for (const auto& [pid, subscription] : covSubscripts)
      if (!subscription.subscriptionSent) due.push_back(pid);
    for (uint32_t pid : due) {
      auto old = covSubscripts.find(pid);
      if (old != covSubscripts.end()) {
        const COVSubscription& subscription = old->second;
        if (!object->objectCOVSupport || subscription.device != device->instance ||
            subscription.mobjid != object->objectIdentifier())
          continue;
        // A renewal that cannot be sent leaves the old subscription due, so
        // the next cycle tries again.
        if (!CreateNewSubscription(subscription.device, subscription.mobjid, device, object)) continue;
        covSubscripts.erase(old);
      }
      if (holds(device, pid)) device->DeleteInvokeID(static_cast<uint16_t>(pid));
    }
    if (!object->covSubscription && object->objectCOVSupport)
      CreateNewSubscription(device->instance, object->objectIdentifier(), device, object);
  }
}

bool BACnet2Cloud::CreateNewSubscription(uint32_t deviceInstance, uint32_t monitoredObject, bacnetDevice* device,
                                         BACnetObjRef* object) {
  // A device without ReadPropertyMultiple has its object read once more with
  // every subscription.
  if (!device->supportRPM)
    for (const auto& property : object->propertyRef)
      readProperty(device, object, monitoredObject, property->propertyID);

  const std::optional<uint32_t> pid = freeProcessID();
  if (!pid) {
    makeLog(warning,
            "No free COV process identifier for device " + std::to_string(deviceInstance) + ", object " + object->name);
    return false;
  }
  // Recorded first: the device's first notification may follow its
  // acknowledgement at once.
  device->SetMapInvokeID(*pid, object);
  COVSubscription subscription(deviceInstance, monitoredObject, *pid, static_cast<int>(device->covlifetime));
  if (subscription.invokeID < 0) {
    device->DeleteInvokeID(static_cast<uint16_t>(*pid));
    return false;
  }
  covSubscripts.emplace(*pid, subscription);
  rememberSubscribeRequest(subscription.invokeID, *pid);
  object->covSubscription = true;
  makeLog(debug, "Sent-> Device Instance: " + std::to_string(deviceInstance) +
                     "; Object Instance: " + std::to_string(monitoredObject) + "; Object Name: " + object->name +
                     "; Invoke ID: " + std::to_string(subscription.invokeID));
  processID = followingProcessID(*pid);
  return true;
}
