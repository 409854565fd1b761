#pragma once

// The gateway's COV subscriptions to objects of remote devices, all in one
// table keyed by the subscriber process identifier (256 to 2048, then 256
// again). The polling loop makes and renews them (BACnet2Cloud::HandleCOV);
// the COV thread counts every subscription's lifetime down once a tick
// (999 ms) and marks it for renewal a margin before the peer's own copy runs
// out, so notifications never stop between two subscriptions.
//
// A subscription "stands" while it is marked sent: from its SubscribeCOV
// until its renewal is due or the device refused or never answered the
// request. Such a failure reaches its object through the invoke id of the
// SubscribeCOV, remembered here (failedSubscribeRequest).
//
// Locks: covLock guards covSubscripts, processID and the remembered
// requests. It is taken before the stack's work lock (the constructor of a
// subscription sends its request) and before the devices' own locks, never
// while holding frworkmutex, ExpiredInvokeIdMutex, readResponseMutex or
// bacnetLock.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

class COVSubscription {
 public:
  // Sends SubscribeCOV for `monitoredObject` of device `subscribedDevice`
  // under the work lock: unconfirmed notifications for `lifeTimeSubscription`
  // seconds. `invokeID` holds the request's invoke id or the stack's
  // negative code; only an invoke id marks the subscription sent.
  COVSubscription(uint32_t subscribedDevice, uint32_t monitoredObject, uint32_t DeviceProcessID,
                  int lifeTimeSubscription);

  // One tick of the COV thread.
  void UpdateLifeTime() { --lifetimeRemaining; }

  uint32_t device;
  uint32_t mobjid;
  uint32_t processId;
  // Seconds asked for.
  int32_t lifetime;
  // Ticks left; may go below 0.
  int32_t lifetimeRemaining;
  bool cflag = false;
  // Alive; false once the renewal is due or the request failed.
  bool subscriptionSent = false;
  int32_t invokeID = -1;
};

extern std::map<uint32_t, COVSubscription> covSubscripts;  // guarded by covLock
extern std::mutex covLock;
// The process identifier for the next subscription.
extern uint32_t processID;  // guarded by covLock
extern std::atomic<bool> threadCanRun;
extern std::thread* covThread;

inline constexpr uint32_t firstProcessID = 256;
inline constexpr uint32_t lastProcessID = 2048;
// 256, 257, ..., 2048, 256, ...
inline uint32_t followingProcessID(uint32_t id) { return id < lastProcessID ? id + 1 : firstProcessID; }

// Ticks before the end of a lifetime at which its renewal is due: a tenth of
// it, at least 5 and at most 60 ticks, and never more than half of it.
int32_t renewalMargin(int32_t lifetime);

// Starts the COV thread (once).
void initCOVThread();
// Stops the COV thread within about one tick.
void deinitCOV();
// Body of the COV thread: a tick every 999 ms while threadCanRun.
void manageCOVSubscriptions();
// One tick over every subscription, under covLock.
void tickCOVSubscriptions();

// Whether a subscription of this device's object stands.
bool covSubscriptionStands(uint32_t deviceInstance, uint32_t objectIdentifier);

// Remembers that the SubscribeCOV with this invoke id was sent for the
// subscription `pid`. Called with covLock held.
void rememberSubscribeRequest(int invokeID, uint32_t pid);
// The SubscribeCOV with this invoke id failed (an Error, Reject, Abort or
// time-out): its subscription no longer stands, so it is renewed on the next
// cycle unless its object left COV. Returns the subscription's process
// identifier, or nothing when no subscription of that request is left.
std::optional<uint32_t> failedSubscribeRequest(uint8_t invokeID);

// Empties the table and the remembered requests, and starts the process
// identifiers at 256 again, as at start-up.
void resetCOVSubscriptions();
