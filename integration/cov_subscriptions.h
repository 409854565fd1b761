#pragma once

// The gateway's COV subscriptions to objects of remote devices, all in one
// table keyed by the subscriber process identifier. The polling loop makes
// them and renews them (BACnet2Cloud::HandleCOV); the COV thread looks at
// every subscription once a tick (999 ms) and marks it for renewal once its
// renewal deadline has passed, a margin before the peer's own copy runs out,
// so notifications never stop between two subscriptions.
//
// The deadline is the moment its SubscribeCOV was issued plus the lifetime
// less the margin, on the monotonic clock. The device counts the lifetime in
// real time whatever the gateway does: a stall of the process (stopped, a
// virtual machine paused, a starved board) passes at the device too, so the
// deadline counts it, where a count of ticks would take the stall for one
// tick; and unlike the wall clock, the monotonic clock does not jump when
// the time of day is set. Every subscription that fell due during a stall
// is marked at the first tick after it and renewed at the polling loop's
// pace (bacnet2cloud.h: renewals first, covRequestsPerCycle a second).
//
// A subscription keeps its process identifier for its whole life: a renewal
// subscribes again under it, which replaces the subscription at the device
// instead of adding a second one. Identifiers lie from 256 on, above every
// invoke id (cov_process_ids.h), and the first one of a run is taken from
// the clock, so that a device still notifying a previous run's
// subscriptions rarely names one of this run. Either way a notification
// counts only when its process identifier, initiating device, monitored
// object and sender all match a subscription held here
// (covNotificationHeld).
//
// A subscription stands from its SubscribeCOV until its renewal is due or
// the device refused or never answered the request. Such a failure reaches
// its object through the invoke id of the SubscribeCOV, remembered here with
// the request's number (failedSubscribeRequest).
//
// Locks: covLock guards covSubscripts, processID and the remembered
// requests; the constructor of a subscription and a renewal send their
// requests under it. Its place in the lock order: docs/architecture.md.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "integration/cov_process_ids.h"
#include "integration/object_property_value.h"

class COVSubscription {
 public:
  // Sends SubscribeCOV for `monitoredObject` of device `subscribedDevice`
  // under the work lock: unconfirmed notifications for `lifeTimeSubscription`
  // seconds. `invokeID` holds the request's invoke id or the stack's
  // negative code; only an invoke id makes the subscription stand.
  COVSubscription(uint32_t subscribedDevice, uint32_t monitoredObject, uint32_t DeviceProcessID,
                  int lifeTimeSubscription);

  // Subscribes again under the same process identifier for a full lifetime:
  // the invoke id, or the stack's negative code (and nothing changed) when
  // it does not issue the request.
  int renew();

  // Fixed for the subscription's life: the table's index rests on them.
  const uint32_t device;
  const uint32_t mobjid;
  uint32_t processId;
  // Seconds asked for.
  int32_t lifetime;
  // When the renewal is due (covNow): set by every SubscribeCOV issued.
  std::chrono::steady_clock::time_point renewalDue{};
  bool cflag = false;
  // The subscription stands: set by every SubscribeCOV issued, cleared once
  // its renewal is due or the request failed (subscriptionSent, though the
  // request was sent).
  bool stands = false;
  int32_t invokeID = -1;
  // The number of the last SubscribeCOV (request_owners.h) and where it went:
  // the device's notifications come from there.
  uint64_t request = 0;
  PeerAddress address;

 private:
  // Sends the request: its invoke id or the stack's negative code.
  int send();
};

// The subscriptions by process identifier, with an index by device and
// monitored object, so that the questions asked for every object at every
// poll ("does it stand", "which of this device's are due") cost a look-up,
// not a walk of every subscription of the site. Only emplace, erase and
// clear add or remove entries, and each keeps the index in step; the device
// and object of a subscription are const, so at() and iteration cannot move
// an entry within the index.
class COVSubscriptionTable {
 public:
  using Table = std::map<uint32_t, COVSubscription>;
  using iterator = Table::iterator;
  using const_iterator = Table::const_iterator;

  std::pair<iterator, bool> emplace(uint32_t pid, const COVSubscription& subscription);
  std::size_t erase(uint32_t pid);
  void clear();

  COVSubscription& at(uint32_t pid) { return m_byProcessID.at(pid); }
  const COVSubscription& at(uint32_t pid) const { return m_byProcessID.at(pid); }
  iterator find(uint32_t pid) { return m_byProcessID.find(pid); }
  const_iterator find(uint32_t pid) const { return m_byProcessID.find(pid); }
  std::size_t count(uint32_t pid) const { return m_byProcessID.count(pid); }
  std::size_t size() const { return m_byProcessID.size(); }
  bool empty() const { return m_byProcessID.empty(); }
  iterator begin() { return m_byProcessID.begin(); }
  iterator end() { return m_byProcessID.end(); }
  const_iterator begin() const { return m_byProcessID.begin(); }
  const_iterator end() const { return m_byProcessID.end(); }

  // Calls f(pid, subscription) for every subscription of `device`, by
  // monitored object and then process identifier.
  template <class F>
  void forEachOfDevice(uint32_t device, F&& f) const {
    visit(Key{device, 0, 0}, [&](const Key& k) { return std::get<0>(k) == device; }, f);
  }
  // The same for the subscriptions of one object of `device`, by process
  // identifier.
  template <class F>
  void forEachOfObject(uint32_t device, uint32_t object, F&& f) const {
    visit(Key{device, object, 0},
          [&](const Key& k) { return std::get<0>(k) == device && std::get<1>(k) == object; }, f);
  }

 private:
  // (device, monitored object, process identifier)
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

  template <class InRange, class F>
  void visit(const Key& from, InRange inRange, F& f) const {
    for (auto k = m_index.lower_bound(from); k != m_index.end() && inRange(*k); ++k)
      f(std::get<2>(*k), m_byProcessID.at(std::get<2>(*k)));
  }

  Table m_byProcessID;
  std::set<Key> m_index;
};

extern COVSubscriptionTable covSubscripts;  // guarded by covLock
extern std::mutex covLock;
// The process identifier for the next subscription.
extern uint32_t processID;  // guarded by covLock

// Seconds before the end of a lifetime at which its renewal is due: a tenth
// of it, at least 5 and at most 60 s, and never more than half of it.
int32_t renewalMargin(int32_t lifetime);

// The monotonic clock the renewal deadlines are taken and checked on
// (std::chrono::steady_clock::now): a change of the wall clock does not move
// it, and a stall of the process counts whole, as the stack's world clock
// does (bacnet/stack/clocks.h; not one of the stack's clocks), since the
// device counts the subscription's lifetime in real time: what fell due
// during a stall is due at the resume. Tests script it before any thread runs.
extern std::chrono::steady_clock::time_point (*covNow)();

// Takes the run's first process identifier from the clock; before the COV
// thread starts.
void prepareCOVSubscriptions();
// The COV thread (application/bacnet/bacnet_client_startup.cpp) ticks at this period.
inline constexpr std::chrono::milliseconds covTickPeriod{999};
// One tick over every subscription, under covLock: those whose renewal
// deadline has passed no longer stand.
void tickCOVSubscriptions();

// Whether a subscription of this device's object stands.
bool covSubscriptionStands(uint32_t deviceInstance, uint32_t objectIdentifier);

// Whether a COV notification answers a subscription held here: its process
// identifier is one of ours, and the subscription is for the device that
// initiated it and the object it names, at the address it came from.
bool covNotificationHeld(const objectPropertyValStruct& notification);

// Remembers that the SubscribeCOV with this invoke id and request number was
// sent for the subscription `pid`. Called with covLock held.
void rememberSubscribeRequest(int invokeID, uint64_t request, uint32_t pid);
// The SubscribeCOV with this invoke id and request number failed (an Error,
// Reject, Abort or time-out): its subscription no longer stands, so it is
// renewed on the next cycle unless its object left COV. Returns the
// subscription's process identifier, or nothing when no subscription of that
// request is left.
std::optional<uint32_t> failedSubscribeRequest(uint8_t invokeID, uint64_t request);

// Empties the table and the remembered requests, and starts the process
// identifiers at 256 again.
void resetCOVSubscriptions();
