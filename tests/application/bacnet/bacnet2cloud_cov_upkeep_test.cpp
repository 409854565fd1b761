// COV subscriptions of a remote device as the polling loop makes and renews
// them, with the COV thread's ticks run by hand on a scripted clock:
// lifetimes, renewal ahead of the peer's lifetime, process identifiers, and
// failures of SubscribeCOV.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "application/bacnet/polling_fixture.h"
#include "bacnet/stack/transactions.h"
#include "support/scripted_cov_clock.h"

namespace {

using namespace polling_fixture;
using namespace std::chrono_literals;

class COVUpkeep : public Polling {
 protected:
  void SetUp() override {
    Polling::SetUp();
    load(true);
    stack.bind(instance, fx::at);
    known(true, true);
  }
  // The device's COV work queued as a cycle does, then sent.
  void upkeep() {
    {
      std::lock_guard<std::mutex> guard(covLock);
      loop->HandleCOV(device.get());
    }
    loop->serveWaiting();
  }
  // A tick of the COV thread once `elapsed` has passed.
  void tickAfter(std::chrono::seconds elapsed) {
    clock.advance(elapsed);
    tickCOVSubscriptions();
  }
  std::vector<uint32_t> pids() {
    std::lock_guard<std::mutex> guard(covLock);
    std::vector<uint32_t> out;
    for (const auto& [pid, subscription] : covSubscripts) out.push_back(pid);
    return out;
  }
  bool due(uint32_t pid) {
    std::lock_guard<std::mutex> guard(covLock);
    return !covSubscripts.at(pid).stands;
  }

  ScriptedCOVClock clock;
};

TEST(RenewalMargin, ATenthOfTheLifetimeWithinBounds) {
  struct Case {
    int32_t lifetime, margin;
  };
  for (const Case& c : {Case{300, 30}, Case{60, 6}, Case{20, 5}, Case{8, 4}, Case{1, 0}, Case{28800, 60}})
    EXPECT_EQ(renewalMargin(c.lifetime), c.margin) << c.lifetime;
}

TEST(ProcessIdentifiers, RunFrom256To65535AndAround) {
  uint32_t id = firstProcessID;
  for (int made = 0; made < 65280; ++made) {
    ASSERT_GE(id, 256u);
    ASSERT_LE(id, 65535u);
    id = followingProcessID(id);
  }
  EXPECT_EQ(id, 256u);
}

TEST_F(COVUpkeep, ASubscriptionIsRenewedAMarginBeforeItsLifetimeUnderItsOwnIdentifier) {
  upkeep();
  auto sent = take(frServiceSubscribeCov);
  ASSERT_EQ(sent.size(), 3u);
  for (const SentRequest& s : sent) EXPECT_EQ(s.lifetime, 300u);
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
  EXPECT_EQ(device->GetMapInvokeID().count(256), 1u);

  tickAfter(269s);
  upkeep();
  EXPECT_TRUE(take(frServiceSubscribeCov).empty()) << "31 s left: not yet due";
  tickAfter(1s);
  EXPECT_TRUE(due(256)) << "due 270 s after its SubscribeCOV, however few ticks ran";
  upkeep();
  sent = take(frServiceSubscribeCov);
  ASSERT_EQ(sent.size(), 3u);
  // The same identifier replaces the subscription at the device instead of
  // adding a second one that would notify every change twice.
  EXPECT_EQ(sent[0].processId, 256u);
  EXPECT_EQ(sent[2].processId, 258u);
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
  const auto map = device->GetMapInvokeID();
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.count(256), 1u);

  tickAfter(269s);
  upkeep();
  EXPECT_TRUE(take(frServiceSubscribeCov).empty()) << "the renewal runs a whole lifetime again";
  tickAfter(1s);
  upkeep();
  EXPECT_EQ(take(frServiceSubscribeCov).size(), 3u);
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
}

TEST_F(COVUpkeep, ProcessIdentifiersWrapAndSkipThoseInUse) {
  {
    std::lock_guard<std::mutex> guard(covLock);
    // Another device's subscription (never sent: that device is not bound).
    covSubscripts.emplace(256, COVSubscription(9999, id("Fan"), 256, 300));
    processID = 65534;
  }
  upkeep();
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 65534, 65535}));
  EXPECT_EQ(processID, 258u);
}

TEST_F(COVUpkeep, RenewalsNeedNoFreeIdentifierAndAFullPoolIsLoggedOnceUntilItChanges) {
  {
    std::lock_guard<std::mutex> guard(covLock);
    // Other devices' subscriptions (never sent) hold every identifier but 256..258.
    const COVSubscription other(9999, id("Fan"), 0, 300);
    for (uint32_t pid = 259; pid <= lastProcessID; ++pid) covSubscripts.emplace(pid, other);
  }
  upkeep();
  ASSERT_EQ(take(frServiceSubscribeCov).size(), 3u);
  {
    std::lock_guard<std::mutex> guard(covLock);
    for (uint32_t pid : {256u, 257u, 258u}) covSubscripts.at(pid).stands = false;
  }
  upkeep();
  const auto renewed = take(frServiceSubscribeCov);
  ASSERT_EQ(renewed.size(), 3u) << "renewals go out although no identifier is free";
  EXPECT_EQ(renewed[0].processId, 256u);
  EXPECT_FALSE(due(256));

  // Two objects that wait for an identifier, cycle after cycle: one line.
  remoteObject(*device, "Fan").covSubscription = false;
  remoteObject(*device, "Mode").covSubscription = false;
  for (int cycle = 0; cycle < 3; ++cycle) upkeep();
  EXPECT_TRUE(take(frServiceSubscribeCov).empty());
  EXPECT_EQ(dir.count("No free COV process identifier"), 1) << dir.log();
  {
    std::lock_guard<std::mutex> guard(covLock);
    covSubscripts.erase(300);
  }
  upkeep();
  EXPECT_EQ(take(frServiceSubscribeCov).size(), 1u);
  upkeep();
  EXPECT_EQ(dir.count("No free COV process identifier"), 2) << "the pool ran full again: " << dir.log();
}

TEST_F(COVUpkeep, ARenewalThatCannotBeSentIsTriedAgain) {
  upkeep();
  take(frServiceSubscribeCov);
  tickAfter(270s);
  // Every invoke id in use: no request can go out.
  std::vector<int> open;
  for (int slot; (slot = stack.request(instance, 15)) >= 0;) open.push_back(slot);
  upkeep();
  EXPECT_TRUE(take(frServiceSubscribeCov).empty());
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258})) << "the old subscriptions stay, still due";
  EXPECT_TRUE(due(256));
  for (int slot : open) FreeClientInvokeID(slot);
  stack.sent.clear();
  upkeep();
  EXPECT_EQ(take(frServiceSubscribeCov).size(), 3u);
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
  EXPECT_FALSE(due(256));
}

TEST_F(COVUpkeep, AFirstSubscriptionThatCannotBeSentIsTriedAgainWithTheSameIdentifier) {
  std::vector<int> open;
  for (int slot; (slot = stack.request(instance, 15)) >= 0;) open.push_back(slot);
  upkeep();
  EXPECT_TRUE(pids().empty());
  EXPECT_FALSE(remoteObject(*device, "Fan").covSubscription);
  EXPECT_TRUE(device->GetMapInvokeID().empty());
  for (int slot : open) FreeClientInvokeID(slot);
  stack.sent.clear();
  upkeep();
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
}

TEST_F(COVUpkeep, ASubscriptionThatTimedOutNoLongerStandsAndIsRenewed) {
  upkeep();
  const auto sent = take(frServiceSubscribeCov);
  ASSERT_EQ(sent.size(), 3u);
  // Only Fan's (the first) is acknowledged; the others are never answered.
  answer(fx::npdu({0x20, sent[0].invokeId, 5}));
  stack.advance(13000);
  sync->applyResults(stack.results());
  EXPECT_FALSE(due(256));
  EXPECT_TRUE(due(257));
  EXPECT_TRUE(due(258));
  EXPECT_TRUE(covSubscriptionStands(instance, id("Fan")));
  EXPECT_FALSE(covSubscriptionStands(instance, id("Mode")));
  EXPECT_TRUE(remoteObject(*device, "Mode").objectCOVSupport) << "a time-out says nothing about COV";
  stack.sent.clear();
  upkeep();
  EXPECT_EQ(take(frServiceSubscribeCov).size(), 2u);
  EXPECT_EQ(pids(), (std::vector<uint32_t>{256, 257, 258}));
  EXPECT_FALSE(due(257));
}

TEST_F(COVUpkeep, ObjectsWithoutCOVAreNeverSubscribedAndDevicesWithoutRPMAreReadFirst) {
  remoteObject(*device, "Mode").objectCOVSupport = false;
  device->supportRPM = false;
  upkeep();
  using Request = std::tuple<uint8_t, uint32_t, uint32_t>;  // service, object, property
  std::vector<Request> requests;
  for (const SentRequest& r : sentRequests(stack.sent)) requests.emplace_back(r.service, r.object, r.property);
  EXPECT_EQ(requests, (std::vector<Request>{{frServiceReadProperty, id("Fan"), 85},
                                            {frServiceReadProperty, id("Fan"), 111},
                                            {frServiceSubscribeCov, id("Fan"), 0},
                                            {frServiceReadProperty, id("Temp"), 85},
                                            {frServiceReadProperty, id("Temp"), 111},
                                            {frServiceReadProperty, id("Temp"), 117},
                                            {frServiceSubscribeCov, id("Temp"), 0}}));
}

// A site's subscriptions made or renewed together must leave invoke ids for
// the polls of the same cycle. Renewals, which keep the values coming, go
// before first subscriptions and count against the same share.
TEST_F(Polling, OneCycleSendsAtMostHalfTheInvokeIdsAsSubscriptionsRenewalsFirst) {
  ScriptedCOVClock clock;
  json objects = json::array();
  for (int i = 1; i <= 200; ++i) objects.push_back(objectRef("AI" + std::to_string(1000 + i), "analog-input", i, {85, 117}));
  load(true, objects);
  pollRate = 1;
  stack.bind(instance, fx::at);
  loop->pollCycle();
  const auto pss = take(frServiceReadProperty);
  ASSERT_EQ(pss.size(), 1u);
  answer(fx::readPropertyAck(pss[0].invokeId, frObjectId(8, instance), 97, fx::bitString(24, {0x04, 0x02, 0x00})));
  ASSERT_TRUE(device->supportCOV);
  // Every SubscribeCOV sent is accepted, in one pass of the stack.
  auto subscriptions = [&] {
    const auto sent = take(frServiceSubscribeCov);
    for (const SentRequest& s : sent) stack.receive(fx::npdu({0x20, s.invokeId, 5}), fx::at);
    stack.cycle();
    sync->applyResults(stack.results());
    return sent;
  };
  const auto allDue = [&] {
    clock.advance(300s);
    tickCOVSubscriptions();
  };
  const std::size_t share = BACnet2Cloud::covRequestsPerCycle;
  const uint32_t firstNew = firstProcessID + static_cast<uint32_t>(share);  // after the first cycle's

  loop->pollCycle();
  EXPECT_EQ(subscriptions().size(), share);
  EXPECT_FALSE(take(frServiceReadPropertyMultiple).empty()) << "the poll of the same cycle is sent";

  // Those 128 due before the other 72 were subscribed: renewed first.
  allDue();
  loop->pollCycle();
  const auto renewals = subscriptions();
  EXPECT_EQ(renewals.size(), share);
  for (const SentRequest& s : renewals) EXPECT_LT(s.processId, firstNew) << "a renewal, no new subscription";
  loop->pollCycle();
  const auto rest = subscriptions();
  EXPECT_EQ(rest.size(), 200 - share);
  for (const SentRequest& s : rest) EXPECT_GE(s.processId, firstNew);
  loop->pollCycle();
  EXPECT_TRUE(subscriptions().empty());

  // All 200 due together: the share in one cycle, the rest in the next.
  allDue();
  loop->pollCycle();
  EXPECT_EQ(subscriptions().size(), share);
  loop->pollCycle();
  EXPECT_EQ(subscriptions().size(), 200 - share);
  loop->pollCycle();
  EXPECT_TRUE(subscriptions().empty());
}

}  // namespace
