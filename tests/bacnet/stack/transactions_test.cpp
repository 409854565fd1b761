// Client transactions through the test driver of the client calls: binding
// by Who-Is/I-Am, retries at the APDU timeout, the time-out word, the limit
// of 256 open requests, and which answers complete a request.
#include <gtest/gtest.h>

#include <string>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

namespace {

const Peer device{"198.51.100.7", 47808};

TEST(ClientRequests, UnboundDeviceGetsAWhoIsForItselfAndIsAskedOnceBound) {
  StackHarness stack;
  EXPECT_EQ(stack.request(1000, frServiceReadProperty), frRcNotBound);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].npdu(),
            (Octets{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x0A, 0x03, 0xE8, 0x1A, 0x03, 0xE8}));
  EXPECT_TRUE(stack.sent[0].broadcast());

  stack.receive(iAm(1000), device);
  stack.cycle();
  stack.sent.clear();
  const int id = stack.request(1000, frServiceReadProperty, {0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55});
  ASSERT_GE(id, 0);
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].ip, "198.51.100.7");
  EXPECT_EQ(stack.sent[0].npdu(),
            (Octets{0x01, 0x04, 0x00, 0x05, static_cast<octet>(id), 12, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55}));
}

TEST(ClientRequests, SilentDeviceGetsTheConfiguredRetriesThenTheTimeoutWord) {
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(1000, device);
  const int id = stack.request(1000, frServiceReadProperty);
  ASSERT_GE(id, 0);
  stack.cycle(5);  // the request is timed from the pass after it: the period handed here began before it
  stack.advance(11900);
  EXPECT_EQ(stack.sent.size(), 4u) << "the request and three retries";
  EXPECT_TRUE(stack.responses.empty());
  stack.advance(200);
  EXPECT_EQ(stack.sent.size(), 4u);
  ASSERT_EQ(stack.responses.size(), 1u);
  EXPECT_EQ(stack.responses[0].invokeid, id);
  EXPECT_EQ(stack.responses[0].service, frServiceReadProperty);
  EXPECT_EQ(stack.responses[0].error, frErrTimeout);
  EXPECT_EQ(requests[id].status, reqFree);
  for (const SentFrame& f : stack.sent) EXPECT_EQ(f.bvlc, stack.sent[0].bvlc);
}

// Whatever the device information holds, a request to a device that never
// answers ends with the time-out word, (retries + 1) x timeout after it was
// sent, and leaves the stack with nothing pending: the APDU timeout is taken
// within 3 to 30 s (0 is what a settings file without "apdutimeout" gives;
// 4294967295 would turn negative in the timers), the retries at most 10.
TEST(ClientRequests, ARequestEndsWhateverTimeoutAndRetriesTheDeviceInformationHolds) {
  struct Case {
    uint32_t timeoutMs;
    uint8_t retries;
    uint32_t takenTimeoutMs;
    size_t transmissions;
  };
  const Case cases[] = {
      {0, 3, 3000, 4},         {0, 0, 3000, 1},          {2999, 1, 3000, 2},     {30001, 2, 30000, 3},
      {0x80000000u, 0, 30000, 1}, {4294967295u, 3, 30000, 4}, {3000, 11, 3000, 11}, {3000, 255, 3000, 11},
      {4294967295u, 255, 30000, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.timeoutMs) + " ms, " + std::to_string(c.retries) + " retries");
    StackHarness stack(StackHarness::Identity{.apduTimeoutMs = c.timeoutMs, .apduRetries = c.retries});
    stack.bind(1000, device);
    const int id = stack.request(1000, frServiceReadProperty);
    ASSERT_GE(id, 0);
    stack.cycle(5);  // timed from the pass after it
    const uint32_t endsAfterMs = static_cast<uint32_t>(c.transmissions) * c.takenTimeoutMs;
    stack.advance(endsAfterMs - 100);
    EXPECT_TRUE(stack.responses.empty());
    EXPECT_TRUE(frPending());
    stack.advance(200);
    ASSERT_EQ(stack.responses.size(), 1u);
    EXPECT_EQ(stack.responses[0].invokeid, id);
    EXPECT_EQ(stack.responses[0].error, frErrTimeout);
    EXPECT_EQ(stack.sent.size(), c.transmissions);
    EXPECT_FALSE(frPending());
  }
}

TEST(ClientRequests, InvokeIdsRotateAndTheTwoHundredFiftySeventhSlotIsRefused) {
  StackHarness stack;
  for (int n = 0; n < 256; ++n) ASSERT_EQ(GetClientInvokeID(frServiceReadProperty, nullptr), n);
  EXPECT_EQ(GetClientInvokeID(frServiceReadProperty, nullptr), -1);
  FreeClientInvokeID(3);
  FreeClientInvokeID(200);
  EXPECT_EQ(GetClientInvokeID(frServiceReadProperty, nullptr), 3) << "the search goes on from where it stopped";
  EXPECT_EQ(GetClientInvokeID(frServiceReadProperty, nullptr), 200);
}

// The binding table: every slot can be taken, a full table refuses a further
// device with its own code and sends no Who-Is for it, and a pending binding
// that no request wanted for ten minutes gives its slot up; a bound one never.
TEST(ClientRequests, BindingTableHoldsAThousandDevicesAndReusesOnlyStalePendingSlots) {
  struct Case {
    const char* name;
    bool bound;      // the 1024 devices answered their Who-Is
    uint32_t idleMs;  // then no request for them this long
    int newDevice;    // what a request to another device gets
  };
  const Case cases[] = {
      {"full of pending devices", false, 0, frRcNoBinding},
      {"pending devices not wanted for 10 minutes", false, frStaleBindingMs, frRcNotBound},
      {"bound devices not asked for 10 minutes", true, frStaleBindingMs, frRcNoBinding},
  };
  ASSERT_GE(frMaxDevices, 1000u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    for (uint32_t d = 0; d < frMaxDevices; ++d)
      ASSERT_EQ(stack.request(10000 + d, frServiceReadProperty), frRcNotBound);
    stack.cycle();
    for (uint32_t d = 0; c.bound && d < frMaxDevices; ++d) {
      stack.receive(iAm(10000 + d), device);
      stack.cycle();
    }
    stack.advance(c.idleMs + 1000);
    stack.sent.clear();
    EXPECT_EQ(stack.request(5000, frServiceReadProperty), c.newDevice);
    stack.advance(1000);
    if (c.newDevice == frRcNoBinding) {
      EXPECT_TRUE(stack.sent.empty());
      continue;
    }
    ASSERT_EQ(stack.sent.size(), 1u);
    EXPECT_EQ(stack.sent[0].npdu(),
              (Octets{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x0A, 0x13, 0x88, 0x1A, 0x13, 0x88}));
  }
}

// A device that does not answer, asked once a second as the polling loop
// does: what each request gets as the scripted clock runs. Time-outs come
// after 4 x 3 s.
TEST(ClientRequests, ADeviceThatDoesNotAnswerBacksOffAndHoldsFewInvokeIds) {
  LoggedTempDir dir;
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(1000, device, 1476, 3, true);
  uint32_t now = 0;
  auto at = [&](uint32_t ms) {
    stack.advance(ms - now, 100);
    now = ms;
  };
  auto issued = [&](int requests) {
    int n = 0;
    for (int i = 0; i < requests; ++i) {
      const int id = stack.request(1000, frServiceReadProperty);
      if (id >= 0) {
        ++n;
      } else {
        EXPECT_EQ(id, frRcBackingOff);
      }
    }
    return n;
  };
  // Each second one request, as the polling loop makes them, for ten minutes.
  std::vector<uint32_t> probes;  // when a request was issued
  for (uint32_t t = 0; t <= 600000; t += 1000) {
    at(t);
    const int n = issued(t == 0 ? 6 : 1);
    for (int i = 0; i < n; ++i) probes.push_back(t);
    EXPECT_LE(devlist[SearchForDevice(1000)].open, t < 16000 ? 4 : 1);
  }
  // Four at first (a device not heard from yet); after their time-out 12 s
  // after the pass that followed them (at 12.1 s), waits of 5, 10, 20, 40,
  // 80, 120, 120 s, each followed by one probe timing out as late.
  const std::vector<uint32_t> expected = {0, 0, 0, 0, 18000, 41000, 74000, 127000, 220000, 353000, 486000};
  EXPECT_EQ(probes, expected);
  EXPECT_LE(stack.sent.size(), 4u * expected.size()) << "every request sent four times at most";
  EXPECT_EQ(dir.count(" error APDU timeout occured"), 1) << "the one that began the silence";
  EXPECT_EQ(dir.count(" debug APDU timeout occured"), 10) << "the rest of the first wave, every probe's";

  // One answer and it is asked as often as the loop likes.
  const int probe = stack.request(1000, frServiceReadProperty);
  EXPECT_EQ(probe, frRcBackingOff);
  at(619000);
  const int answeredId = stack.request(1000, frServiceReadProperty);
  ASSERT_GE(answeredId, 0);
  stack.receive({0x01, 0x00, 0x50, static_cast<octet>(answeredId), 12, 0x91, 0x02, 0x91, 0x20}, device);
  stack.cycle();
  EXPECT_EQ(issued(20), 20);
  EXPECT_EQ(dir.count(" error BACnet: device 1000 (198.51.100.7:47808) answers again after 619 s\n"), 1) << dir.log();
}

// Devices that have not answered hold a quarter of the invoke ids at most,
// so one that answers always finds one.
TEST(ClientRequests, DevicesThatHaveNotAnsweredLeaveInvokeIdsForThoseThatDo) {
  StackHarness stack;
  stack.bind(1, device);
  for (uint32_t d = 100; d < 140; ++d) stack.bind(d, Peer{"198.51.100.9", 47808}, 1476, 3, true);
  int quiet = 0;
  for (uint32_t d = 100; d < 140; ++d)
    for (int i = 0; i < 4; ++i) quiet += stack.request(d, frServiceReadProperty) >= 0;
  EXPECT_EQ(quiet, static_cast<int>(frQuietRequests));
  EXPECT_EQ(stack.request(139, frServiceReadProperty), frRcBackingOff);
  for (int i = 0; i < 256 - static_cast<int>(frQuietRequests); ++i)
    ASSERT_GE(stack.request(1, frServiceReadProperty), 0);
  EXPECT_EQ(stack.request(1, frServiceReadProperty), frRcNoInvokeID);
}

// A time-out says nothing when the device answered another request sent
// after it: it keeps its full rate.
TEST(ClientRequests, ALostRequestOfADeviceThatAnswersCausesNoBackOff) {
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(1000, device);
  ASSERT_GE(stack.request(1000, frServiceReadProperty), 0);  // lost
  stack.advance(1000);
  const int later = stack.request(1000, 15);
  ASSERT_GE(later, 0);
  stack.receive({0x01, 0x00, 0x20, static_cast<octet>(later), 15}, device);
  stack.advance(12000);
  ASSERT_FALSE(stack.responses.empty());
  EXPECT_EQ(stack.responses.back().error, frErrTimeout);
  for (int i = 0; i < 10; ++i) EXPECT_GE(stack.request(1000, frServiceReadProperty), 0);
}

// A device that answered long ago and stopped: its next request that times
// out starts the back-off, however old its last answer (the polling loop
// never leaves a device unasked for weeks, but an answer is an answer
// whatever its age, past 2^31 and 2^32 ms too).
TEST(ClientRequests, ADeviceSilentSinceItsLastAnswerBacksOffWhateverThatAnswersAge) {
  for (uint64_t ageMs : {uint64_t{1000}, uint64_t{0x7FFFFFFF} - 1000, uint64_t{0x80000000} + 1000,
                         uint64_t{0xC0000000}, uint64_t{0xFFFFFFFF} - 1000, uint64_t{0x100000000} + 1000}) {
    SCOPED_TRACE(ageMs);
    StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
    stack.bind(1000, device);
    const int answered = stack.request(1000, 15);
    ASSERT_GE(answered, 0);
    stack.receive({0x01, 0x00, 0x20, static_cast<octet>(answered), 15}, device);
    stack.cycle();
    stack.idle(ageMs);
    ASSERT_GE(stack.request(1000, frServiceReadProperty), 0);
    stack.advance(13000);
    ASSERT_FALSE(stack.responses.empty());
    EXPECT_EQ(stack.responses.back().error, frErrTimeout);
    EXPECT_EQ(stack.request(1000, frServiceReadProperty), frRcBackingOff);
  }
}

// Answers to an open ReadProperty request (invoke id 0) and the word the
// application is told, if any.
TEST(ClientRequests, AnswersCompleteOnlyTheirOwnRequest) {
  struct Case {
    const char* name;
    Octets apdu;
    Peer from;
    bool completes;
    uint32_t error;
  };
  const Peer other{"198.51.100.8", 47808};
  const Case cases[] = {
      {"SimpleACK", {0x20, 0x00, 12}, device, true, 0},
      {"SimpleACK of another service", {0x20, 0x00, 15}, device, false, 0},
      {"SimpleACK from another device", {0x20, 0x00, 12}, other, false, 0},
      {"SimpleACK of another invoke id", {0x20, 0x01, 12}, device, false, 0},
      {"Error", {0x50, 0x00, 12, 0x91, 0x02, 0x91, 0x20}, device, true, 0x20020},
      {"Error device other", {0x50, 0x00, 12, 0x91, 0x00, 0x91, 0x00}, device, true, frErrPeerDeviceOther},
      {"Error malformed", {0x50, 0x00, 12, 0x91}, device, true, frErrInvalidTag},
      {"Reject", {0x60, 0x00, 0x09}, device, true, 0x7FFE0009},
      {"Abort from the server", {0x71, 0x00, 0x04}, device, true, 0x7FFF0004},
      {"Abort from a client", {0x70, 0x00, 0x04}, device, false, 0},
      {"segmented ComplexACK", {0x38, 0x00, 0x00, 0x01, 12, 0x0C}, device, true, 0x7FFF0004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(1000, device);
    ASSERT_EQ(stack.request(1000, frServiceReadProperty), 0);
    stack.sent.clear();
    stack.receive(cat({{0x01, 0x00}, c.apdu}), c.from);
    stack.cycle();
    if (!c.completes) {
      EXPECT_TRUE(stack.responses.empty());
      EXPECT_EQ(requests[0].status, reqInProcess);
      continue;
    }
    ASSERT_EQ(stack.responses.size(), 1u);
    EXPECT_EQ(stack.responses[0].error, c.error);
    EXPECT_EQ(requests[0].status, reqFree);
  }
}

TEST(ClientRequests, SegmentedComplexAckIsAbortedInTheClientsForm) {
  StackHarness stack;
  stack.bind(1000, device);
  ASSERT_EQ(stack.request(1000, frServiceReadProperty), 0);
  stack.sent.clear();
  stack.receive({0x01, 0x00, 0x3C, 0x00, 0x00, 0x01, 12, 0x0C}, device);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].npdu(), (Octets{0x01, 0x00, 0x70, 0x00, 0x04}));
  EXPECT_EQ(stack.sent[0].ip, "198.51.100.7");
}

TEST(ClientRequests, LateAnswerAfterTheTimeoutIsDropped) {
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 0});
  stack.bind(1000, device);
  ASSERT_EQ(stack.request(1000, frServiceReadProperty), 0);
  stack.cycle(5);
  stack.advance(3100);
  ASSERT_EQ(stack.responses.size(), 1u);
  stack.receive({0x01, 0x00, 0x30, 0x00, 12, 0x0C}, device);
  stack.cycle();
  EXPECT_EQ(stack.responses.size(), 1u);
}

}  // namespace
