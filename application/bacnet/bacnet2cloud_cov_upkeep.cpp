// The polling loop's side of the COV subscriptions: the first subscription
// of each object, under a process identifier of its own, and the renewal of
// those whose renewal is due, under the same identifier.
#include <map>

#include "application/bacnet/bacnet2cloud.h"
#include "application/logging.h"
#include "integration/cov_subscriptions.h"

namespace {

constexpr std::size_t processIDs = lastProcessID - firstProcessID + 1;

// Whether the last attempt found no free process identifier: the line is
// written once until one is found again. Guarded by covLock.
bool processIDsExhausted = false;

// The first identifier from processID on that no subscription holds.
std::optional<uint32_t> freeProcessID() {
  if (covSubscripts.size() >= processIDs) return std::nullopt;
  uint32_t id = processID;
  for (std::size_t tried = 0; tried < processIDs; ++tried, id = followingProcessID(id))
    if (covSubscripts.count(id) == 0) return id;
  return std::nullopt;
}

void logSent(const char* what, const COVSubscription& subscription, const BACnetObjRef* object) {
  makeLog(debug, std::string(what) + "-> Device Instance: " + std::to_string(subscription.device) +
                     "; Object Instance: " + std::to_string(subscription.mobjid) + "; Object Name: " + object->name +
                     "; Invoke ID: " + std::to_string(subscription.invokeID));
}

}  // namespace

void BACnet2Cloud::HandleCOV(bacnetDevice* device) {
  // The device's subscriptions whose renewal is due, by monitored object.
  std::multimap<uint32_t, uint32_t> due;
  covSubscripts.forEachOfDevice(device->instance, [&](uint32_t pid, const COVSubscription& subscription) {
    if (!subscription.subscriptionSent) due.emplace(subscription.mobjid, pid);
  });
  for (const auto& [name, entry] : device->mObjRef) {
    BACnetObjRef* object = entry.get();
    if (!object->objectCOVSupport) continue;
    auto renewal = due.find(object->objectIdentifier());
    const bool renewing = renewal != due.end();
    if (!renewing && object->covSubscription) continue;
    // What is not sent stays due, so a later cycle sends it.
    if (m_covRequestsLeft == 0) return;
    const bool sent = renewing ? RenewSubscription(covSubscripts.at(renewal->second), device, object)
                               : CreateNewSubscription(device->instance, object->objectIdentifier(), device, object);
    if (renewing) due.erase(renewal);
    if (sent) spendCOVRequest();
  }
}

void BACnet2Cloud::readWithSubscription(bacnetDevice* device, BACnetObjRef* object) {
  // A device without ReadPropertyMultiple has its object read once more with
  // every subscription.
  if (device->supportRPM) return;
  for (const auto& property : object->propertyRef)
    if (readProperty(device, object, object->objectIdentifier(), property->propertyID) >= 0) spendCOVRequest();
}

void BACnet2Cloud::spendCOVRequest() {
  if (m_covRequestsLeft > 0) --m_covRequestsLeft;
}

bool BACnet2Cloud::CreateNewSubscription(uint32_t deviceInstance, uint32_t monitoredObject, bacnetDevice* device,
                                         BACnetObjRef* object) {
  readWithSubscription(device, object);
  const std::optional<uint32_t> pid = freeProcessID();
  if (!pid) {
    if (!processIDsExhausted)
      makeLog(warning, "No free COV process identifier for device " + std::to_string(deviceInstance) + ", object " +
                           object->name + " (" + std::to_string(processIDs) +
                           " subscriptions held); further objects wait without a line until one is free");
    processIDsExhausted = true;
    return false;
  }
  processIDsExhausted = false;
  // Recorded first: the device's first notification may follow its
  // acknowledgement at once.
  device->SetMapInvokeID(*pid, object);
  COVSubscription subscription(deviceInstance, monitoredObject, *pid, static_cast<int>(device->covlifetime));
  if (subscription.invokeID < 0) {
    device->DeleteInvokeID(static_cast<uint16_t>(*pid));
    return false;
  }
  auto stored = covSubscripts.emplace(*pid, subscription).first;
  rememberSubscribeRequest(subscription.invokeID, subscription.request, *pid);
  object->covSubscription = true;
  logSent("Sent", stored->second, object);
  processID = followingProcessID(*pid);
  return true;
}

bool BACnet2Cloud::RenewSubscription(COVSubscription& subscription, bacnetDevice* device, BACnetObjRef* object) {
  readWithSubscription(device, object);
  if (!subscription.renew()) return false;
  rememberSubscribeRequest(subscription.invokeID, subscription.request, subscription.processId);
  logSent("Renewed", subscription, object);
  return true;
}
