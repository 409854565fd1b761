#include "integration/cov_subscriptions.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "bacnet/stack/client_services.h"
#include "integration/lock_hooks.h"
#include "integration/porting_hooks.h"

std::map<uint32_t, COVSubscription> covSubscripts;
std::mutex covLock;
uint32_t processID = firstProcessID;
std::atomic<bool> threadCanRun{false};
std::thread* covThread = nullptr;

namespace {

// The subscription each open SubscribeCOV was sent for, by invoke id; 0 for
// none. An entry outlives its request when it succeeds (nothing reports a
// success), but only a failure of that invoke id's latest SubscribeCOV reads
// it, and a later SubscribeCOV with the same id overwrites it.
std::array<uint32_t, 256> subscribeRequests{};

void sleepOneTick() {
  timespec left{0, 999000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

COVSubscription::COVSubscription(uint32_t subscribedDevice, uint32_t monitoredObject, uint32_t DeviceProcessID,
                                 int lifeTimeSubscription)
    : device(subscribedDevice),
      mobjid(monitoredObject),
      processId(DeviceProcessID),
      lifetime(lifeTimeSubscription),
      lifetimeRemaining(lifeTimeSubscription) {
  StackWorkLock work;
  invokeID = frcSubscribeCOV(device, mobjid, processId, lifetime, cflag);
  subscriptionSent = invokeID >= 0;
}

int32_t renewalMargin(int32_t lifetime) { return std::min({std::clamp(lifetime / 10, 5, 60), lifetime / 2}); }

void tickCOVSubscriptions() {
  std::lock_guard<std::mutex> guard(covLock);
  for (auto& [pid, subscription] : covSubscripts) {
    subscription.UpdateLifeTime();
    if (subscription.lifetimeRemaining <= renewalMargin(subscription.lifetime)) subscription.subscriptionSent = false;
  }
}

void manageCOVSubscriptions() {
  while (threadCanRun) {
    sleepOneTick();
    if (threadCanRun) tickCOVSubscriptions();
  }
}

void initCOVThread() {
  if (covThread != nullptr) return;
  clearLock(&covLock);
  threadCanRun = true;
  covThread = new std::thread(manageCOVSubscriptions);
}

void deinitCOV() {
  threadCanRun = false;
  if (covThread != nullptr) {
    covThread->join();
    delete covThread;
    covThread = nullptr;
  }
  captureLock(&covLock);
  releaseLock(&covLock);
}

bool covSubscriptionStands(uint32_t deviceInstance, uint32_t objectIdentifier) {
  std::lock_guard<std::mutex> guard(covLock);
  return std::any_of(covSubscripts.begin(), covSubscripts.end(), [&](const auto& entry) {
    const COVSubscription& s = entry.second;
    return s.subscriptionSent && s.device == deviceInstance && s.mobjid == objectIdentifier;
  });
}

void rememberSubscribeRequest(int invokeID, uint32_t pid) {
  if (invokeID >= 0 && invokeID < static_cast<int>(subscribeRequests.size())) subscribeRequests[invokeID] = pid;
}

std::optional<uint32_t> failedSubscribeRequest(uint8_t invokeID) {
  std::lock_guard<std::mutex> guard(covLock);
  const uint32_t pid = subscribeRequests[invokeID];
  subscribeRequests[invokeID] = 0;
  auto subscription = covSubscripts.find(pid);
  if (pid == 0 || subscription == covSubscripts.end() || subscription->second.invokeID != invokeID) return std::nullopt;
  subscription->second.subscriptionSent = false;
  return pid;
}

void resetCOVSubscriptions() {
  std::lock_guard<std::mutex> guard(covLock);
  covSubscripts.clear();
  subscribeRequests.fill(0);
  processID = firstProcessID;
}
