// The application layer's dispatch of requests and the short replies, as a
// peer sees them on the wire.
#include <gtest/gtest.h>

#include "bacnet/stack/fr.h"
#include "bacnet/stack/protocol_numbers.h"
#include "client_fixtures.h"
#include "support/stack_harness.h"

namespace {

using namespace client_fixtures;

struct Case {
  const char* name;
  Octets npdu;
  Octets reply;  // the NPDU sent back to the requester; empty: nothing sent
};

TEST(Dispatch, RequestsGetTheirRepliesWithTheRequestsRouteAndPriority) {
  const Case cases[] = {
      {"unknown confirmed service", {0x01, 0x04, 0x00, 0x05, 0x2A, 0x1C}, {0x01, 0x00, 0x60, 0x2A, 0x09}},
      {"ReadRange not served", {0x01, 0x04, 0x00, 0x05, 0x01, 0x1A, 0x0C, 0x02, 0x05, 0xEF, 0x89, 0x19, 0x4D},
       {0x01, 0x00, 0x60, 0x01, 0x09}},
      {"priority kept", {0x01, 0x06, 0x00, 0x05, 0x07, 0x14}, {0x01, 0x02, 0x60, 0x07, 0x09}},
      {"routed through SNET/SADR",
       {0x01, 0x0C, 0x04, 0xD2, 0x06, 1, 2, 3, 4, 5, 6, 0x00, 0x05, 0x11, 0x14},
       {0x01, 0x20, 0x04, 0xD2, 0x06, 1, 2, 3, 4, 5, 6, 0xFF, 0x60, 0x11, 0x09}},
      {"segmented request", {0x01, 0x04, 0x08, 0x05, 0x03, 0x00, 0x01, 0x0C, 0x0C}, {0x01, 0x00, 0x71, 0x03, 0x04}},
      {"SegmentACK from a server", {0x01, 0x00, 0x41, 0x05, 0x00, 0x01}, {0x01, 0x00, 0x70, 0x05, 0x02}},
      {"SegmentACK from a client", {0x01, 0x00, 0x40, 0x05, 0x00, 0x01}, {}},
      {"confirmed request without service", {0x01, 0x04, 0x00, 0x05, 0x01}, {}},
      {"unknown unconfirmed service", {0x01, 0x00, 0x10, 0x22}, {}},
      {"unknown PDU type", {0x01, 0x00, 0x90, 0x01, 0x02}, {}},
      {"answer to no request", {0x01, 0x00, 0x20, 0x01, 0x0C}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.receive(c.npdu);
    stack.cycle();
    if (c.reply.empty()) {
      EXPECT_TRUE(stack.sent.empty());
      continue;
    }
    ASSERT_EQ(stack.sent.size(), 1u);
    EXPECT_EQ(stack.sent[0].npdu(), c.reply);
    EXPECT_EQ(stack.sent[0].ip, "198.51.100.7") << "sent back to the MAC address it came from";
    EXPECT_EQ(stack.sent[0].port, 47808);
  }
}

TEST(Dispatch, EveryQueuedApduIsHandledInOnePass) {
  StackHarness stack;
  stack.receive({0x01, 0x04, 0x00, 0x05, 0x01, 0x1C});
  stack.receive({0x01, 0x04, 0x00, 0x05, 0x02, 0x1C});
  stack.receive({0x01, 0x00, 0x10, 0x08}, Peer{}, true);
  stack.cycle();
  EXPECT_EQ(stack.sent.size(), 3u) << "two Rejects and an I-Am";
}

// The gateway's own Device named by what a client may send: the wildcard
// instance stands for whichever device receives the request.
constexpr uint32_t ownDevice = frObjectId(8, 0x3FFFFF);

// Without a Device of its own (an instance no Device may take) the gateway
// answers nothing that would stand for a Device, a Reject or an Abort
// included; with one, every request here gets an answer, the smallest and
// the largest instance a Device may take included.
TEST(Dispatch, WithoutItsOwnDeviceRequestsToADeviceGoUnanswered) {
  struct Request {
    const char* name;
    Octets npdu;
    bool broadcast;
  };
  const Request requests[] = {
      {"Who-Is", {0x01, 0x00, 0x10, 0x08}, true},
      {"Who-Has by the gateway's name", cat({{0x01, 0x00, 0x10, 0x07}, contextCharString(3, "Varlo Vaza 4194301")}),
       true},
      {"ReadProperty", confirmedRequest(12, cat({contextObject(0, ownDevice), contextUnsigned(1, 77)})), false},
      {"ReadPropertyMultiple", confirmedRequest(14, cat({contextObject(0, ownDevice), {0x1E, 0x09, 0x4D, 0x1F}})),
       false},
      {"WriteProperty",
       confirmedRequest(15, cat({contextObject(0, ownDevice), contextUnsigned(1, 58), {0x3E}, appCharString("Roof"),
                                 {0x3F}})),
       false},
      {"DeviceCommunicationControl", confirmedRequest(17, {0x19, 0x00}), false},
      {"a service not served", confirmedRequest(20, {0x09, 0x00}), false},
      {"a segmented request", {0x01, 0x04, 0x08, 0x05, 0x03, 0x00, 0x01, 0x0C, 0x0C}, false},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.name);
    for (uint32_t instance : {389001u, 0u, 4194302u, 4194303u, uint32_t(frNoDeviceInstance)}) {
      StackHarness stack(StackHarness::Identity{instance});
      stack.receive(r.npdu, at, r.broadcast);
      stack.cycle();
      EXPECT_EQ(stack.sent.empty(), instance > frLargestDeviceInstance) << "instance " << instance;
    }
  }
}

// What the gateway's own requests bring back is served without a Device too.
TEST(Dispatch, WithoutItsOwnDeviceTheClientSideRunsOn) {
  StackHarness stack(StackHarness::Identity{frNoDeviceInstance});
  stack.receive(iAm(device), at, true);
  stack.cycle();
  ASSERT_EQ(stack.iams.size(), 1u);
  EXPECT_EQ(stack.iams[0].devinst, device);

  stack.bind(device, at);
  const int id = stack.request(device, 12, cat({contextObject(0, 1), contextUnsigned(1, 85)}));
  ASSERT_GE(id, 0);
  stack.receive(readPropertyAck(octet(id), 1, 85, real(21.5f)), at);
  stack.cycle();
  const auto results = stack.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(valueOf<float>(results[0], 85), 21.5f);

  stack.receive(covNotification(7, 300, 1, cat({covValue(85, real(22.5f)), {0x4F}})), at);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 2u) << "the ReadProperty and the acknowledgement";
  EXPECT_EQ(stack.sent[1].npdu(), (Octets{0x01, 0x00, 0x20, 0x07, 0x01})) << "SimpleACK";
  EXPECT_EQ(stack.results().size(), 1u);
}

}  // namespace
