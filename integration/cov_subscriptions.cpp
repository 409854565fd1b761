/*
 * Keeps the gateway's COV subscriptions and the state around them: the table with its
 * device-and-object index, the SubscribeCOV requests remembered by invoke id, and the next process
 * identifier, all under covLock. A COVSubscription sends its SubscribeCOV when it is built and
 * again on renew, recording the renewal deadline, the request number and the peer's address.
 * tickCOVSubscriptions and failedSubscribeRequest only clear a subscription's stands flag and
 * leave it in the table; covNotificationHeld checks incoming notifications against the table.
 * prepareCOVSubscriptions runs before the COV thread.
 */
#include "integration/cov_subscriptions.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/transactions.h"
#include "integration/lock_hooks.h"
#include "integration/porting_hooks.h"
#include "integration/request_owners.h"
#include "integration/stack_results.h"

COVSubscriptionTable covSubscripts;
std::mutex covLock;
uint32_t processID = firstProcessID;

// The index gains a key only when the pid was new, so a duplicate pid leaves both containers as
// they were and returns the existing entry with false.
std::pair<COVSubscriptionTable::iterator, bool> COVSubscriptionTable::emplace(uint32_t pid,
                                                                             const COVSubscription& subscription) {
  auto added = m_byProcessID.emplace(pid, subscription);
  if (added.second) m_index.emplace(subscription.device, subscription.mobjid, pid);
  return added;
}

std::size_t COVSubscriptionTable::erase(uint32_t pid) {
  auto entry = m_byProcessID.find(pid);
  if (entry == m_byProcessID.end()) return 0;
  // The key is rebuilt from the stored entry before that entry is erased, since the entry holds
  // the device and object.
  m_index.erase(Key{entry->second.device, entry->second.mobjid, pid});
  m_byProcessID.erase(entry);
  return 1;
}

void COVSubscriptionTable::clear() {
  m_byProcessID.clear();
  m_index.clear();
}

namespace {

// The subscription each open SubscribeCOV was sent for, by invoke id; pid 0
// for none. An entry outlives its request when it succeeds (nothing reports
// a success), but only a failure of that very request reads it, and a later
// SubscribeCOV with the same id overwrites it.
struct SubscribeRequest {
  uint32_t pid = 0;
  uint64_t request = 0;
};
std::array<SubscribeRequest, 256> subscribeRequests{};

// 65535 - 256 + 1 = 65,280 identifiers.
constexpr uint32_t processIDCount = lastProcessID - firstProcessID + 1;

// A run's first process identifier, from the clock: a restart within a few
// hours starts elsewhere than the run before.
uint32_t firstProcessIDOfRun() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The 64-bit product cannot overflow. Example: at 1,000 s, 1000 * 97 = 97,000, and 97,000 %
  // 65,280 = 31,720, so the run starts at 31,976; each later second moves the start by 97.
  return firstProcessID + static_cast<uint32_t>(static_cast<uint64_t>(seconds.count()) * 97 % processIDCount);
}

}  // namespace

COVSubscription::COVSubscription(uint32_t subscribedDevice, uint32_t monitoredObject, uint32_t DeviceProcessID,
                                 int lifeTimeSubscription)
    : device(subscribedDevice),
      mobjid(monitoredObject),
      processId(DeviceProcessID),
      lifetime(lifeTimeSubscription) {
  send();
}

int COVSubscription::send() {
  StackWorkLock work;
  // The time is taken before the request goes out, so the deadline counts from the issue. Example:
  // lifetime 300 s gives margin 30 s, so the renewal is due 270 s later.
  const auto issued = covNow();
  const int id = frcSubscribeCOV(device, mobjid, processId, lifetime, cflag);
  invokeID = id;
  // A negative code leaves the deadline, request number, address and stands as they were, but
  // invokeID already holds the code; renew puts the previous id back.
  if (id < 0) return id;
  renewalDue = issued + std::chrono::seconds(lifetime - renewalMargin(lifetime));
  request = recordRequest(id, device);
  // The binding's address, which the request went to.
  address = peerAddress(requests[id].src);
  // Notifications must come from this address to pass covNotificationHeld.
  stands = true;
  return id;
}

int COVSubscription::renew() {
  // A request the stack does not issue changes only the invoke id.
  const int32_t before = invokeID;
  const int id = send();
  if (id < 0) invokeID = before;
  return id;
}

// Examples: lifetime 60 gives 6; lifetime 4 gives min(5, 2) = 2; lifetime 1000 gives min(60, 500)
// = 60.
int32_t renewalMargin(int32_t lifetime) { return std::min({std::clamp(lifetime / 10, 5, 60), lifetime / 2}); }

std::chrono::steady_clock::time_point (*covNow)() = std::chrono::steady_clock::now;

void tickCOVSubscriptions() {
  std::lock_guard<std::mutex> guard(covLock);
  const auto now = covNow();
  for (auto& [pid, subscription] : covSubscripts)
    if (now >= subscription.renewalDue) subscription.stands = false;
}

void prepareCOVSubscriptions() {
  clearLock(&covLock);
  std::lock_guard<std::mutex> guard(covLock);
  processID = firstProcessIDOfRun();
}

bool covSubscriptionStands(uint32_t deviceInstance, uint32_t objectIdentifier) {
  std::lock_guard<std::mutex> guard(covLock);
  bool stands = false;
  covSubscripts.forEachOfObject(deviceInstance, objectIdentifier,
                                [&](uint32_t, const COVSubscription& s) { stands = stands || s.stands; });
  return stands;
}

bool covNotificationHeld(const objectPropertyValStruct& notification) {
  // Identifiers below 256 are invoke ids, never ours, so they are turned away without taking the
  // lock.
  if (!notification.covNotification || notification.invokeId < firstProcessID) return false;
  std::lock_guard<std::mutex> guard(covLock);
  auto held = covSubscripts.find(notification.invokeId);
  if (held == covSubscripts.end()) return false;
  const COVSubscription& s = held->second;
  return s.device == notification.deviceInstance && s.mobjid == notification.objectID &&
         s.address == notification.source;
}

void rememberSubscribeRequest(int invokeID, uint64_t request, uint32_t pid) {
  // Ids outside 0 to 255, the stack's negative codes among them, are not remembered.
  if (invokeID >= 0 && invokeID < static_cast<int>(subscribeRequests.size()))
    subscribeRequests[static_cast<std::size_t>(invokeID)] = {pid, request};
}

std::optional<uint32_t> failedSubscribeRequest(uint8_t invokeID, uint64_t request) {
  std::lock_guard<std::mutex> guard(covLock);
  const SubscribeRequest sent = subscribeRequests[invokeID];
  if (sent.request != request) return std::nullopt;  // a later request under the same id
  // The slot is emptied, so a second report of the same failure finds nothing.
  subscribeRequests[invokeID] = {};
  auto subscription = covSubscripts.find(sent.pid);
  // A pid of 0, a subscription erased since, or one sent again under a newer request number makes
  // the failure stale.
  if (sent.pid == 0 || subscription == covSubscripts.end() || subscription->second.request != request)
    return std::nullopt;
  subscription->second.stands = false;
  return sent.pid;
}

void resetCOVSubscriptions() {
  std::lock_guard<std::mutex> guard(covLock);
  covSubscripts.clear();
  subscribeRequests.fill({});
  // Back to 256, not to a clock-derived start.
  processID = firstProcessID;
}
