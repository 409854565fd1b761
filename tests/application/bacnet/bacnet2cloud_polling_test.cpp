// The polling loop run cycle by cycle against a socket-less stack: what it
// asks a remote device and when, as the device would receive it, and how
// the answers and time-outs come back through the read synchronizer.
#include <gtest/gtest.h>

#include <algorithm>

#include "application/bacnet/bacnet2cloud.h"
#include "application/bacnet/polling_fixture.h"
#include "bacnet/stack/request_window.h"
#include "bacnet/stack/transactions.h"
#include "integration/stack_results.h"

namespace {

using namespace polling_fixture;

// Before the device is bound, a cycle sends no ReadProperty. After binding, each cycle repeats the
// same single read of property 97 on the object `frObjectId(8, instance)`, because no answer has
// been applied yet. Only the last invoke id is kept, since only that one gets answered.
TEST_F(Polling, ServicesAreReadEveryCycleUntilTheirAnswerIsApplied) {
  load();
  loop->pollCycle();
  EXPECT_TRUE(take(frServiceReadProperty).empty()) << "not bound yet: a Who-Is first";
  stack.bind(instance, fx::at);
  uint8_t last = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    loop->pollCycle();
    const auto reads = take(frServiceReadProperty);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].object, frObjectId(8, instance));
    EXPECT_EQ(reads[0].property, 97u);
    last = reads[0].invokeId;
  }
  // The skip line is logged on all four cycles (one unbound, three bound), yet `device->poll`
  // stays at 1, so the poll counter does not advance while the services are unknown.
  EXPECT_EQ(dir.count("skipping reading for device: 1000"), 4);
  EXPECT_EQ(device->poll, 1u);

  // ReadPropertyMultiple and SubscribeCOV supported.
  answer(fx::readPropertyAck(last, frObjectId(8, instance), 97, fx::bitString(24, {0x04, 0x02, 0x00})));
  ASSERT_TRUE(device->PSS);
  EXPECT_TRUE(device->supportRPM);
  EXPECT_TRUE(device->supportCOV);
  loop->pollCycle();
  EXPECT_TRUE(take(frServiceReadProperty).empty());
}

// Worked numbers over 30 cycles: a rate of 10 gives 30/10 = 3 ReadPropertyMultiple requests, a
// rate of 3 gives 10, and rates of 1 and 0 both give 30.
TEST_F(Polling, ADeviceIsDueEveryPollRateCyclesAndAPollRateOfZeroMeansEveryCycle) {
  struct Case {
    uint64_t pollRate;
    size_t readsIn30Cycles;
  };
  for (const Case& c : {Case{10, 3}, Case{3, 10}, Case{1, 30}, Case{0, 30}}) {
    SCOPED_TRACE(c.pollRate);
    pollRate = c.pollRate;
    load();
    stack.bind(instance, fx::at);
    known(true);
    for (int cycle = 0; cycle < 30; ++cycle) loop->pollCycle();
    EXPECT_EQ(take(frServiceReadPropertyMultiple).size(), c.readsIn30Cycles);
    // Runs between cases, so one case's requests don't carry into the next count.
    frRequestsReset();
  }
}

// A poll whose request the stack refuses ends there. With
// ReadPropertyMultiple it is logged and tried again 5 cycles later; with
// ReadProperty it waits for its next due cycle without a line.
TEST_F(Polling, APollTheStackRefusesIsTriedAgainAsItsServiceSays) {
  // `counters` holds `device->poll` after each of the 11 cycles. `errorLines` and `debugLines` are
  // the expected counts of the not-sent line at each level.
  struct Case {
    const char* service;
    bool rpm;
    std::vector<uint64_t> counters;
    int errorLines, debugLines;
  };
  // ReadProperty first: it logs nothing, so the log's counts after the
  // second case are that case's own.
  const Case cases[] = {
      {"ReadProperty", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1}, 0, 0},
      {"ReadPropertyMultiple", true, {6, 7, 8, 9, 10, 6, 7, 8, 9, 10, 6}, 1, 2},
  };
  // ReadProperty: the counter climbs 1..10 and is back at 1 on cycle 11, with no line logged.
  // ReadPropertyMultiple: refused on cycle 1, the counter is set to 6 and reaches 10 by cycle 5.
  // It is due again on cycle 6 and again on cycle 11. That makes three refusals: the first logged
  // at error, the other two at debug.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    load();
    known(c.rpm);  // but never bound: every request gets -1
    std::vector<uint64_t> counters;
    for (int cycle = 0; cycle < 11; ++cycle) {
      loop->pollCycle();
      counters.push_back(device->poll);
    }
    EXPECT_EQ(counters, c.counters);
    const std::string line = "BACnet: ReadPropertyMultiple for device 1000 not sent: its address is not known yet";
    EXPECT_EQ(dir.count(" error " + line), c.errorLines) << "one line above debug for the run";
    EXPECT_EQ(dir.count(" debug " + line), c.debugLines);
    // The refusal comes from the unknown address, not from a lack of invoke ids.
    EXPECT_EQ(dir.count("invoke id exhausted"), 0) << "no invoke id was wanting";
    EXPECT_EQ(dir.count(" error "), c.errorLines) << dir.log();
  }
}

TEST_F(Polling, ABindingTableWithoutRoomIsLoggedOnceAtTheHighestLevel) {
  load();
  // Searches for `frMaxDevices` other instances (50000 upward) before any cycle runs, so the table
  // is already full when device 1000 needs an entry.
  for (uint32_t other = 0; other < frMaxDevices; ++other) SearchForDevice(50000 + other);
  // Three cycles each meet the full table, but the emergency line appears only once.
  for (int cycle = 0; cycle < 3; ++cycle) loop->pollCycle();
  EXPECT_TRUE(take(frServiceReadProperty).empty());
  EXPECT_EQ(dir.count(" emergency BACnet: the device binding table is full (1024 devices): device 1000"), 1)
      << dir.log();
}

TEST_F(Polling, OneReadPropertyMultipleReadsEveryPropertyAndIsRecordedForEveryObject) {
  load();
  stack.bind(instance, fx::at);
  known(true);
  loop->pollCycle();
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 1u);
  // Objects in name order, properties in configuration order.
  EXPECT_EQ(rpm[0].reads, (std::vector<std::pair<uint32_t, uint32_t>>{{id("Fan"), 85},
                                                                      {id("Fan"), 111},
                                                                      {id("Mode"), 85},
                                                                      {id("Mode"), 36},
                                                                      {id("Temp"), 85},
                                                                      {id("Temp"), 111},
                                                                      {id("Temp"), 117}}));
  // The invoke id map holds one entry per object in the request: three objects under one id give a
  // count of 3.
  EXPECT_EQ(device->GetMapInvokeID().count(rpm[0].invokeId), 3u);
  EXPECT_TRUE(device->RPMIssued);

  using namespace client_fixtures;
  // The acknowledgement's present values (85) fill the telemetry by object name. Temp's property
  // 117 becomes the "Temp_unit" attribute, and the invoke id's entries are retired.
  answer(readPropertyMultipleAck(
      rpm[0].invokeId, cat({objectResults(id("Fan"), {result(85, enumerated(1)), result(111, bitString(4, {0x00}))}),
                            objectResults(id("Mode"), {result(85, unsignedValue(2)), result(36, enumerated(0))}),
                            objectResults(id("Temp"), {result(85, real(21.5f)), result(111, bitString(4, {0x40})),
                                                       result(117, enumerated(62))})})));
  EXPECT_EQ(device->GetTeleMetryData(), json::parse(R"({"Fan":1,"Mode":2,"Temp":21.5})"));
  EXPECT_EQ(device->GetAttributeData()["Temp_unit"], "°C");
  EXPECT_TRUE(device->GetMapInvokeID().empty());
}

// Worked split: 3 objects × 60 properties = 180 reads, cut at 100. The first request carries A's
// 60 plus B's first 40. The second carries B's last 20 plus C's 60. So B is mapped under both
// invoke ids.
TEST_F(Polling, MoreThanAHundredPropertiesGoInSeveralRequests) {
  std::vector<int> sixty(60);
  for (int i = 0; i < 60; ++i) sixty[i] = 1000 + i;
  load(false, {objectRef("A", "analog-value", 1, sixty), objectRef("B", "analog-value", 2, sixty),
               objectRef("C", "analog-value", 3, sixty)});
  stack.bind(instance, fx::at);
  known(true);
  loop->pollCycle();
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 2u);
  EXPECT_EQ(rpm[0].reads.size(), 100u);
  EXPECT_EQ(rpm[1].reads.size(), 80u);
  std::vector<std::pair<uint32_t, uint32_t>> all = rpm[0].reads;
  all.insert(all.end(), rpm[1].reads.begin(), rpm[1].reads.end());
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (const char* name : {"A", "B", "C"})
    for (int property : sixty) expected.emplace_back(id(name), property);
  EXPECT_EQ(all, expected);

  // Collects, in map order, the names of the objects recorded under one invoke id.
  auto objectsUnder = [&](uint8_t invokeId) {
    std::vector<std::string> names;
    const auto map = device->GetMapInvokeID();
    for (auto [entry, last] = map.equal_range(invokeId); entry != last; ++entry) names.push_back(entry->second->name);
    return names;
  };
  EXPECT_EQ(objectsUnder(rpm[0].invokeId), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(objectsUnder(rpm[1].invokeId), (std::vector<std::string>{"B", "C"}));
}

TEST_F(Polling, ReadPropertyStopsAtTheFirstRequestNotIssued) {
  load();
  stack.bind(instance, fx::at);
  known(false);
  // Room for two more requests only (the window on requests in flight).
  while (frWindowOpen + 2 < frWindow) ASSERT_GE(stack.request(instance, 15), 0);
  stack.sent.clear();
  loop->pollCycle();
  const auto reads = take(frServiceReadProperty);
  // The poll sends Fan's properties 85 and 111, then stops at the third (Mode's 85). Only those
  // two are recorded in the map.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].object, id("Fan"));
  EXPECT_EQ(reads[0].property, 85u);
  EXPECT_EQ(reads[1].property, 111u);
  EXPECT_EQ(device->GetMapInvokeID().size(), 2u);
}

TEST_F(Polling, PresentValueAndStatusFlagsComeByCOVOnlyWhileTheSubscriptionStands) {
  load(true);
  stack.bind(instance, fx::at);
  known(true, true);
  loop->pollCycle();
  const auto subscriptions = take(frServiceSubscribeCov);
  // There is one subscription per object. While subscriptions stand, properties 85 and 111 leave
  // the polling, and only Mode's 36 and Temp's 117 remain.
  ASSERT_EQ(subscriptions.size(), 3u);
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 1u);
  EXPECT_EQ(rpm[0].reads, (std::vector<std::pair<uint32_t, uint32_t>>{{id("Mode"), 36}, {id("Temp"), 117}}));

  // Temp's subscription is refused: its values go back into the polling.
  const auto refused = std::find_if(subscriptions.begin(), subscriptions.end(),
                                    [&](const SentRequest& s) { return s.object == id("Temp"); });
  ASSERT_NE(refused, subscriptions.end());
  // An error answer carrying the refused subscription's invoke id.
  answer(fx::npdu({0x50, refused->invokeId, 5, 0x91, 0x05, 0x91, 0x2B}));
  EXPECT_FALSE(remoteObject(*device, "Temp").objectCOVSupport);
  EXPECT_EQ(dir.count("error 1000 1:analog-input->COV Subscription failed, falling back to RPM-A"), 1) << dir.log();
  // A rate of 1 makes the device due on the very next cycle, where Temp's 85 and 111 are polled
  // again.
  pollRate = 1;
  loop->pollCycle();
  const auto next = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].reads, (std::vector<std::pair<uint32_t, uint32_t>>{
                               {id("Mode"), 36}, {id("Temp"), 85}, {id("Temp"), 111}, {id("Temp"), 117}}));
}

TEST_F(Polling, WithCOVEnabledButNoSubscribeCOVEveryValueIsPolled) {
  load(true);
  stack.bind(instance, fx::at);
  known(true, false);
  loop->pollCycle();
  EXPECT_TRUE(take(frServiceSubscribeCov).empty());
  // COV is enabled on the device but not supported, so no subscription goes out and all 7 reads
  // stay in one request.
  EXPECT_EQ(sentRequests(stack.sent, frServiceReadPropertyMultiple).at(0).reads.size(), 7u);
}

TEST_F(Polling, TimedOutRequestsAreRetiredFromTheirDeviceEachOnce) {
  load();
  stack.bind(instance, fx::at);
  known(true);
  loop->pollCycle();
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 1u);
  // Three retries of 3 s, then the time-out.
  stack.advance(13000);
  {
    std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
    ASSERT_EQ(expiredInvokeIDS.size(), 1u);
    EXPECT_EQ(expiredInvokeIDS[0].invokeID, rpm[0].invokeId);
    EXPECT_EQ(expiredInvokeIDS[0].owner.device, instance);
    // The duplicate checks that a second expiry for the same id is consumed without retiring
    // anything twice; the next cycle empties the whole list.
    expiredInvokeIDS.push_back(expiredInvokeIDS[0]);  // timed out twice
  }
  loop->pollCycle();
  EXPECT_EQ(device->GetMapInvokeID().count(rpm[0].invokeId), 0u);
  std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
  EXPECT_TRUE(expiredInvokeIDS.empty());
}

TEST_F(Polling, ATimeOutArrivingDuringACycleWaitsForTheNextOne) {
  load();
  stack.bind(instance, fx::at);
  known(true);
  loop->pollCycle();
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 1u);
  stack.advance(13000);
  // While the cycle walks the devices, the same invoke id, reused by another
  // request, times out again: that time-out is not this cycle's to drop.
  bool appended = false;
  pollRate = 10;
  // The loop is rebuilt around a poll-rate callback, which the cycle calls mid-walk. Its one
  // append, same id but the next request number, must survive the cycle, while the original expiry
  // is still applied.
  loop = std::make_unique<BACnet2Cloud>(std::vector<bacnetDevice*>{device.get()}, BACnet2Cloud::NoThreads{}, [&] {
    if (!appended) {
      std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
      expiredInvokeIDS.push_back({rpm[0].invokeId, {instance, expiredInvokeIDS.at(0).owner.request + 1}});
      appended = true;
    }
    return pollRate;
  });
  loop->pollCycle();
  EXPECT_EQ(device->GetMapInvokeID().count(rpm[0].invokeId), 0u);
  std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
  ASSERT_EQ(expiredInvokeIDS.size(), 1u);
  EXPECT_EQ(expiredInvokeIDS[0].invokeID, rpm[0].invokeId);
}

}  // namespace
