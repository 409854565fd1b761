// Client transactions through the test driver of the client calls: binding
// by Who-Is/I-Am, retries at the APDU timeout, the time-out word, the limit
// of 256 open requests, and which answers complete a request.
#include <gtest/gtest.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/transactions.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

namespace {

constexpr uint8_t readProperty = 12;
const Peer device{"198.51.100.7", 47808};

TEST(ClientRequests, UnboundDeviceGetsAWhoIsForItselfAndIsAskedOnceBound) {
  StackHarness stack;
  EXPECT_EQ(stack.request(1000, readProperty), frRcNotBound);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].npdu(),
            (Octets{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x0A, 0x03, 0xE8, 0x1A, 0x03, 0xE8}));
  EXPECT_TRUE(stack.sent[0].broadcast());

  stack.receive(iAm(1000), device);
  stack.cycle();
  stack.sent.clear();
  const int id = stack.request(1000, readProperty, {0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55});
  ASSERT_GE(id, 0);
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].ip, "198.51.100.7");
  EXPECT_EQ(stack.sent[0].npdu(),
            (Octets{0x01, 0x04, 0x00, 0x05, static_cast<octet>(id), 12, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55}));
}

TEST(ClientRequests, SilentDeviceGetsTheConfiguredRetriesThenTheTimeoutWord) {
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(1000, device);
  const int id = stack.request(1000, readProperty);
  ASSERT_GE(id, 0);
  stack.advance(11900);
  EXPECT_EQ(stack.sent.size(), 4u) << "the request and three retries";
  EXPECT_TRUE(stack.responses.empty());
  stack.advance(200);
  EXPECT_EQ(stack.sent.size(), 4u);
  ASSERT_EQ(stack.responses.size(), 1u);
  EXPECT_EQ(stack.responses[0].invokeid, id);
  EXPECT_EQ(stack.responses[0].service, readProperty);
  EXPECT_EQ(stack.responses[0].error, frErrTimeout);
  EXPECT_EQ(requests[id].status, reqFree);
  for (const SentFrame& f : stack.sent) EXPECT_EQ(f.bvlc, stack.sent[0].bvlc);
}

TEST(ClientRequests, InvokeIdsRotateAndTheTwoHundredFiftySeventhOpenRequestIsRefused) {
  StackHarness stack;
  stack.bind(1000, device);
  for (int n = 0; n < 256; ++n) ASSERT_EQ(stack.request(1000, readProperty), n);
  EXPECT_EQ(stack.request(1000, readProperty), frRcNoInvokeID);
  FreeClientInvokeID(3);
  FreeClientInvokeID(200);
  EXPECT_EQ(stack.request(1000, readProperty), 3) << "the search goes on from where it stopped";
  EXPECT_EQ(stack.request(1000, readProperty), 200);
}

TEST(ClientRequests, AllBindingSlotsTakenMeansNoWhoIsForAFurtherDevice) {
  StackHarness stack;
  for (uint32_t d = 0; d < frMaxDevices; ++d) SearchForDevice(d);
  stack.cycle();
  stack.sent.clear();
  stack.advance(20000);
  EXPECT_EQ(stack.request(5000, readProperty), frRcNotBound);
  stack.advance(1000);
  EXPECT_TRUE(stack.sent.empty());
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
    ASSERT_EQ(stack.request(1000, readProperty), 0);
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
  ASSERT_EQ(stack.request(1000, readProperty), 0);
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
  ASSERT_EQ(stack.request(1000, readProperty), 0);
  stack.advance(3100);
  ASSERT_EQ(stack.responses.size(), 1u);
  stack.receive({0x01, 0x00, 0x30, 0x00, 12, 0x0C}, device);
  stack.cycle();
  EXPECT_EQ(stack.responses.size(), 1u);
}

}  // namespace
