// The polling loop's side of the COV subscriptions: the first subscription
// of each object, under a process identifier of its own, and the renewal of
// those whose renewal is due, under the same identifier; each queued by
// device and sent in the device's turns (due_requests.h).
#include <map>
#include <optional>

#include "application/bacnet/bacnet2cloud.h"
#include "application/logging.h"
#include "bacnet/stack/core.h"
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
  const std::size_t index = indexOf(device);
  DeviceWork& work = m_work[index];
  work.renewals.clear();
  work.subscriptions.clear();
  // The device's subscriptions whose renewal is due, by monitored object:
  // a look-up of its own, however many the other devices hold.
  std::multimap<uint32_t, uint32_t> due;
  covSubscripts.forEachOfDevice(device->instance, [&](uint32_t pid, const COVSubscription& subscription) {
    if (!subscription.stands) due.emplace(subscription.mobjid, pid);
  });
  for (const auto& [name, entry] : device->mObjRef) {
    BACnetObjRef* object = entry.get();
    if (!object->objectCOVSupport) continue;
    auto [renewal, last] = due.equal_range(object->objectIdentifier());
    for (; renewal != last; ++renewal) work.renewals.emplace_back(renewal->second, object);
    if (!work.renewals.empty() && work.renewals.back().second == object) continue;
    if (!object->covSubscription) work.subscriptions.push_back(object);
  }
  if (!work.renewals.empty()) m_due.add(DueRequests::renewals, index);
  if (!work.subscriptions.empty()) m_due.add(DueRequests::subscriptions, index);
}

DueRequests::Turn BACnet2Cloud::renewalTurn(std::size_t index) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  std::lock_guard<std::mutex> guard(covLock);
  while (!work.renewals.empty()) {
    auto [pid, object] = work.renewals.front();
    auto held = covSubscripts.find(pid);
    // Renewed meanwhile, or its object left COV.
    if (held == covSubscripts.end() || held->second.stands || !object->objectCOVSupport) {
      work.renewals.pop_front();
      continue;
    }
    const int code = RenewSubscription(held->second, device, object);
    if (code == frRcNoInvokeID) return DueRequests::Turn::noInvokeID;
    // Sent; or refused, so it stays due for the next cycle.
    work.renewals.pop_front();
    if (code == frRcBackingOff) work.renewals.clear();
    break;
  }
  return work.renewals.empty() ? DueRequests::Turn::done : DueRequests::Turn::more;
}

DueRequests::Turn BACnet2Cloud::subscriptionTurn(std::size_t index) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  std::lock_guard<std::mutex> guard(covLock);
  while (!work.subscriptions.empty()) {
    BACnetObjRef* object = work.subscriptions.front();
    if (object->covSubscription || !object->objectCOVSupport) {
      work.subscriptions.pop_front();
      continue;
    }
    const int code = CreateNewSubscription(device->instance, object->objectIdentifier(), device, object);
    if (code == frRcNoInvokeID) return DueRequests::Turn::noInvokeID;
    // Sent; or refused, so it is tried again next cycle.
    work.subscriptions.pop_front();
    if (code == frRcBackingOff || code == noProcessID) work.subscriptions.clear();
    break;
  }
  return work.subscriptions.empty() ? DueRequests::Turn::done : DueRequests::Turn::more;
}

void BACnet2Cloud::readWithSubscription(bacnetDevice* device, BACnetObjRef* object) {
  // A device without ReadPropertyMultiple has its object read once more with
  // every subscription; not again while that subscription waits for an id.
  DeviceWork& work = m_work[indexOf(device)];
  if (device->supportRPM || work.readBefore == object) return;
  work.readBefore = object;
  for (const auto& property : object->propertyRef)
    if (readProperty(device, object, object->objectIdentifier(), property->propertyID) >= 0) spendCOVRequest();
}

void BACnet2Cloud::spendCOVRequest() {
  if (m_covRequestsLeft > 0) --m_covRequestsLeft;
}

int BACnet2Cloud::CreateNewSubscription(uint32_t deviceInstance, uint32_t monitoredObject, bacnetDevice* device,
                                        BACnetObjRef* object) {
  readWithSubscription(device, object);
  const std::optional<uint32_t> pid = freeProcessID();
  if (!pid) {
    if (!processIDsExhausted)
      makeLog(warning, "No free COV process identifier for device " + std::to_string(deviceInstance) + ", object " +
                           object->name + " (" + std::to_string(processIDs) +
                           " subscriptions held); further objects wait without a line until one is free");
    processIDsExhausted = true;
    m_work[indexOf(device)].readBefore = nullptr;
    return noProcessID;
  }
  processIDsExhausted = false;
  // Recorded first: the device's first notification may follow its
  // acknowledgement at once.
  device->SetMapInvokeID(*pid, object);
  COVSubscription subscription(deviceInstance, monitoredObject, *pid, static_cast<int>(device->covlifetime));
  if (subscription.invokeID < 0) {
    device->DeleteInvokeID(static_cast<uint16_t>(*pid));
    if (subscription.invokeID != frRcNoInvokeID) m_work[indexOf(device)].readBefore = nullptr;
    return subscription.invokeID;
  }
  m_work[indexOf(device)].readBefore = nullptr;
  auto stored = covSubscripts.emplace(*pid, subscription).first;
  rememberSubscribeRequest(subscription.invokeID, subscription.request, *pid);
  object->covSubscription = true;
  logSent("Sent", stored->second, object);
  processID = followingProcessID(*pid);
  spendCOVRequest();
  return subscription.invokeID;
}

int BACnet2Cloud::RenewSubscription(COVSubscription& subscription, bacnetDevice* device, BACnetObjRef* object) {
  readWithSubscription(device, object);
  const int code = subscription.renew();
  if (code != frRcNoInvokeID) m_work[indexOf(device)].readBefore = nullptr;
  if (code < 0) return code;
  rememberSubscribeRequest(subscription.invokeID, subscription.request, subscription.processId);
  logSent("Renewed", subscription, object);
  spendCOVRequest();
  return code;
}
