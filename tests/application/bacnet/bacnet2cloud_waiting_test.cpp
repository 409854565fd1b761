// Requests of the polling loop that find no invoke id free: they wait in the
// loop's queue and go out as ids free, devices taking turns, without an error
// line and without postponing their device; and the polling thread's pace.
// Devices 1000..1003 (at 198.51.100.10..13) are polled over a socket-less
// stack while device 2000 (at 198.51.100.20) holds the invoke ids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "application/bacnet/bacnet2cloud.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/client_fixtures.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/request_window.h"
#include "bacnet/stack/transactions.h"
#include "integration/cov_subscriptions.h"
#include "integration/porting_hooks.h"
#include "support/bacnet_device_entry.h"
#include "support/remote_bacnet_device.h"
#include "support/scripted_cov_clock.h"
#include "support/sent_requests.h"
#include "support/stack_harness.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fx = client_fixtures;

constexpr uint32_t holder = 2000;
const Peer holderAt{"198.51.100.20", 47808};

Peer at(uint32_t instance) { return Peer{"198.51.100." + std::to_string(10 + instance - 1000), 47808}; }

json entry(uint32_t instance, int objects) {
  json refs = json::array();
  for (int i = 1; i <= objects; ++i) refs.push_back(objectRef("AI" + std::to_string(i), "analog-input", i, {85, 117}));
  return deviceEntry(std::to_string(instance), "BAC-" + std::to_string(instance), false, refs);
}

class Waiting : public testing::Test {
 protected:
  void SetUp() override { resetCOVSubscriptions(); }
  void TearDown() override { resetCOVSubscriptions(); }

  // `count` devices with `objects` objects each, services known, bound.
  void load(int count, int objects, bool rpm) {
    for (int i = 0; i < count; ++i) {
      const uint32_t instance = 1000 + static_cast<uint32_t>(i);
      owned.push_back(loadRemoteDevice(entry(instance, objects)));
      bacnetDevice& d = *owned.back();
      d.PSS = true;
      d.supportRPM = rpm;
      stack.bind(instance, at(instance));
      devices.push_back(&d);
    }
    stack.bind(holder, holderAt);
  }
  // The holder takes every invoke id the window lets devices that answer
  // have (192; the rest are kept for devices that have not answered yet).
  void takeEveryInvokeID() {
    for (int id; (id = stack.request(holder, frServiceWriteProperty)) >= 0;) held.push_back(static_cast<uint8_t>(id));
    ASSERT_EQ(held.size(), frWindowLargest);
    stack.sent.clear();
  }
  // The holder answers one of its requests: its id is free.
  // The stack's passes take the work lock themselves; the receive does not.
  void freeOne() {
    ASSERT_FALSE(held.empty());
    {
      StackWorkLock work;
      stack.receive(fx::npdu({0x20, held.back(), frServiceWriteProperty}), holderAt);
    }
    stack.cycle();
    held.pop_back();
  }
  // The devices the requests sent since the last call went to, in order.
  std::vector<uint32_t> sentTo() {
    std::vector<uint32_t> to;
    for (const SentFrame& frame : stack.sent) to.push_back(1000 + static_cast<uint32_t>(std::stoi(frame.ip.substr(11))) - 10);
    stack.sent.clear();
    return to;
  }

  LoggedTempDir dir;
  StackHarness stack;
  std::vector<std::unique_ptr<bacnetDevice>> owned;
  std::vector<bacnetDevice*> devices;
  std::vector<uint8_t> held;
};

TEST_F(Waiting, RequestsWithoutAFreeInvokeIDGoOutAsIdsFreeDevicesTakingTurns) {
  struct Case {
    const char* name;
    bool rpm;
    int objects;  // 2 properties each: 2 requests a device either way
  };
  for (const Case& c : {Case{"ReadProperty", false, 1}, Case{"ReadPropertyMultiple", true, 60}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    owned.clear();
    devices.clear();
    held.clear();
    frRequestsReset();
    load(4, c.objects, c.rpm);
    BACnet2Cloud loop{devices, BACnet2Cloud::NoThreads{}, [] { return uint64_t{10}; }};
    takeEveryInvokeID();

    loop.pollCycle();
    EXPECT_TRUE(sentTo().empty());
    EXPECT_TRUE(loop.requestsWait());
    for (bacnetDevice* d : devices) EXPECT_EQ(d->poll, 1u) << "due and waiting, not postponed";
    // A second cycle while every id is still taken keeps the order.
    loop.pollCycle();

    // Each id freed lets exactly one request go, to the devices in turn.
    std::vector<uint32_t> order;
    for (int freed = 0; freed < 8; ++freed) {
      freeOne();
      loop.serveWaiting();
      const auto to = sentTo();
      ASSERT_EQ(to.size(), 1u) << "freed " << freed;
      order.push_back(to[0]);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1000, 1001, 1002, 1003, 1000, 1001, 1002, 1003}));
    EXPECT_FALSE(loop.requestsWait()) << "every poll is out";
    for (bacnetDevice* d : devices) EXPECT_EQ(d->GetMapInvokeID().empty(), false);

    EXPECT_EQ(dir.count("invoke id exhausted"), 0) << dir.log();
    EXPECT_EQ(dir.count(" error "), 0) << dir.log();
  }
}

TEST_F(Waiting, RenewalsGoBeforePollsWhenIdsAreShort) {
  load(2, 1, true);
  for (bacnetDevice* d : devices) {
    d->COVEnabled = true;
    d->supportCOV = true;
  }
  ScriptedCOVClock clock;
  BACnet2Cloud loop{devices, BACnet2Cloud::NoThreads{}, [] { return uint64_t{1}; }};
  loop.pollCycle();  // the subscriptions and the first polls
  auto first = sentRequests(stack.sent, frServiceSubscribeCov);
  ASSERT_EQ(first.size(), 2u);
  stack.sent.clear();
  // Both renewals come due; two ids are free for a renewal and two polls.
  clock.advance(270s);
  tickCOVSubscriptions();
  frRequestsReset();
  takeEveryInvokeID();
  freeOne();
  freeOne();
  loop.pollCycle();
  const auto sent = sentRequests(stack.sent);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].service, frServiceSubscribeCov);
  EXPECT_EQ(sent[1].service, frServiceSubscribeCov);
}

// A device that stopped answering is due while the stack holds its requests
// back: its poll waits and goes out with the first request the stack lets
// through, not cycles later.
TEST_F(Waiting, APollDueWhileItsDeviceBacksOffGoesOutWhenTheBackOffEnds) {
  load(1, 1, true);
  BACnet2Cloud loop{devices, BACnet2Cloud::NoThreads{}, [] { return uint64_t{10}; }};
  loop.pollCycle();
  ASSERT_EQ(sentRequests(stack.sent, frServiceReadPropertyMultiple).size(), 1u);
  stack.advance(13000);  // unanswered: the stack backs the device off for 5 s
  stack.sent.clear();    // its retries
  for (int cycle = 2; cycle <= 11; ++cycle) loop.pollCycle();  // due again in the 11th
  EXPECT_TRUE(sentRequests(stack.sent, frServiceReadPropertyMultiple).empty());
  stack.advance(5000);
  loop.pollCycle();
  EXPECT_EQ(sentRequests(stack.sent, frServiceReadPropertyMultiple).size(), 1u);
}

// The gateway's own polling thread (cycles a period apart), with one device
// whose cycle is stretched by the poll rate's look-up.
TEST_F(Waiting, AWaitingRequestGoesOutWhenAnIdFreesNotACycleLater) {
  load(1, 1, true);
  takeEveryInvokeID();  // before the thread starts
  std::atomic<int> cycles{0};
  BACnet2Cloud loop{devices, BACnet2Cloud::PollingOnly{1000ms}, [&] {
                      ++cycles;
                      return uint64_t{10};
                    }};
  while (cycles == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the cycle found no id
  auto rpmSent = [&] {
    StackWorkLock work;
    return !sentRequests(stack.sent, frServiceReadPropertyMultiple).empty();
  };
  ASSERT_FALSE(rpmSent());
  const auto freed = std::chrono::steady_clock::now();
  freeOne();
  while (!rpmSent() && std::chrono::steady_clock::now() - freed < 2s) std::this_thread::sleep_for(2ms);
  const auto waited = std::chrono::steady_clock::now() - freed;
  EXPECT_TRUE(rpmSent());
  EXPECT_LT(waited, 300ms) << "sent " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                           << " ms after an id freed";
  EXPECT_EQ(cycles.load(), 1) << "within the same cycle";
}

// Stopped while its cycle waits for an id, the polling thread ends at once,
// not when the cycle's wait would end (about 900 ms later).
TEST_F(Waiting, ThePollingThreadStopsWhileItsCycleWaitsForAnId) {
  load(1, 1, true);
  takeEveryInvokeID();
  std::atomic<int> cycles{0};
  auto loop = std::make_unique<BACnet2Cloud>(devices, BACnet2Cloud::PollingOnly{1000ms}, [&] {
    ++cycles;
    return uint64_t{10};
  });
  while (cycles == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the cycle found no id and waits
  const auto before = std::chrono::steady_clock::now();
  loop.reset();
  const auto stopped = std::chrono::steady_clock::now() - before;
  EXPECT_LT(stopped, 400ms) << "stopped after "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(stopped).count() << " ms";
}

// A cycle that takes 150 ms of a 200 ms period: the next starts a period
// after the previous start, not a period after its end.
TEST_F(Waiting, PollingCyclesStartAPeriodApartHoweverLongEachTakes) {
  owned.push_back(loadRemoteDevice(entry(1000, 0)));
  owned.back()->PSS = true;
  devices.push_back(owned.back().get());
  std::mutex guard;
  std::vector<std::chrono::steady_clock::time_point> starts;
  {
    BACnet2Cloud loop{devices, BACnet2Cloud::PollingOnly{200ms}, [&] {
                        {
                          std::lock_guard<std::mutex> lock(guard);
                          starts.push_back(std::chrono::steady_clock::now());
                        }
                        std::this_thread::sleep_for(150ms);
                        return uint64_t{10};
                      }};
    for (;;) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard<std::mutex> lock(guard);
      if (starts.size() >= 6) break;
    }
  }
  const auto span = starts[5] - starts[0];
  EXPECT_LT(span, 5 * 260ms) << "5 cycles took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms";
}

}  // namespace
