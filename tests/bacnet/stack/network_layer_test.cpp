// The network layer: NPCI parsing with every length checked against the
// NPDU, what is delivered to the application queue, priority order, and the
// headers of replies and new messages.
#include <gtest/gtest.h>

#include "bacnet/stack/network_layer.h"
#include "support/stack_harness.h"

namespace {

// The packet at the front of the application queue after one network pump,
// or null; leaves the queue empty.
struct Delivered {
  // Owned by this holder; the destructor hands it back to the packet pool when the case ends.
  frNpacket* packet = nullptr;
  ~Delivered() { npoolFreePacket(packet); }
};

// Runs one network pump, keeps the first packet on the application queue and frees any others, so
// later checks see an empty queue and no packet leaks.
void pumpInto(Delivered& d) {
  frNLpump();
  d.packet = GetQ(&alq);
  while (frNpacket* more = GetQ(&alq)) npoolFreePacket(more);
}

// One received NPDU and what the network layer should make of it; apduOffset, snet and srlen are
// checked only when delivered is true.
struct NpciCase {
  const char* name;
  Octets npdu;
  bool delivered;
  size_t apduOffset;  // where the APDU starts when delivered
  word snet;
  octet srlen;
};

class NetworkLayer : public ::testing::TestWithParam<NpciCase> {};

// The APDU must start at apduOffset and nlen must be what follows it. For RoutedSnet: version and
// control (2), SNET 04 D2 = 1234 (2), SLEN 6 (1) and six address octets put the APDU at 11,
// leaving nlen 13 - 11 = 2.
TEST_P(NetworkLayer, ParsesTheHeaderWithinTheNPDU) {
  StackHarness stack;
  const NpciCase& c = GetParam();
  stack.receive(c.npdu);
  Delivered d;
  pumpInto(d);
  if (!c.delivered) {
    EXPECT_EQ(d.packet, nullptr);
    return;
  }
  ASSERT_NE(d.packet, nullptr);
  // Pointer difference within the one buffer: how many NPCI octets the parser skipped.
  EXPECT_EQ(d.packet->apdu - d.packet->npdu, static_cast<long>(c.apduOffset));
  EXPECT_EQ(d.packet->nlen, c.npdu.size() - c.apduOffset);
  EXPECT_EQ(d.packet->src.snet, c.snet);
  EXPECT_EQ(d.packet->src.srlen, c.srlen);
}

// A Who-Is APDU: 10 08.
const NpciCase npciCases[] = {
    {"Local", {0x01, 0x00, 0x10, 0x08}, true, 2, 0, 0},
    {"GlobalBroadcastDlen0", {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08}, true, 6, 0, 0},
    {"RoutedSnet", {0x01, 0x08, 0x04, 0xD2, 0x06, 1, 2, 3, 4, 5, 6, 0x10, 0x08}, true, 11, 1234, 6},
    {"GlobalAndRouted", {0x01, 0x28, 0xFF, 0xFF, 0x00, 0x00, 0x05, 0x01, 0x09, 0xFF, 0x10, 0x08}, true, 10, 5, 1},
    {"RemoteNetworkDropped", {0x01, 0x20, 0x00, 0x05, 0x00, 0xFF, 0x10, 0x08}, false, 0, 0, 0},
    {"NetworkMessageDropped", {0x01, 0x80, 0x00, 0x00, 0x05}, false, 0, 0, 0},
    {"Dnet0Dropped", {0x01, 0x20, 0x00, 0x00, 0x00, 0xFF, 0x10, 0x08}, false, 0, 0, 0},
    {"DlenOver8Dropped", {0x01, 0x20, 0xFF, 0xFF, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF, 0x10}, false, 0, 0, 0},
    {"DadrPastEndDropped", {0x01, 0x20, 0xFF, 0xFF, 0x06, 1, 2}, false, 0, 0, 0},
    {"MissingHopCountDropped", {0x01, 0x20, 0xFF, 0xFF, 0x00}, false, 0, 0, 0},
    {"TruncatedDnetDropped", {0x01, 0x20, 0xFF}, false, 0, 0, 0},
    {"Slen0Dropped", {0x01, 0x08, 0x04, 0xD2, 0x00, 0x10, 0x08}, false, 0, 0, 0},
    {"SlenOver8Dropped", {0x01, 0x08, 0x04, 0xD2, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10}, false, 0, 0, 0},
    {"SadrPastEndDropped", {0x01, 0x08, 0x04, 0xD2, 0x06, 1, 2, 3}, false, 0, 0, 0},
    {"SnetGlobalDropped", {0x01, 0x08, 0xFF, 0xFF, 0x01, 0x09, 0x10, 0x08}, false, 0, 0, 0},
    {"NoApduDropped", {0x01, 0x00}, false, 0, 0, 0},
    {"WrongVersionDropped", {0x02, 0x00, 0x10, 0x08}, false, 0, 0, 0},
    {"OneOctetDropped", {0x01}, false, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Npci, NetworkLayer, ::testing::ValuesIn(npciCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Priority is the low two bits of the control octet, so the second packet (priority 3, Who-Has 10
// 09) must come out before the first (priority 1, Who-Is 10 08).
TEST(NetworkLayerPump, HigherPriorityFirstOnePacketPerPass) {
  StackHarness stack;
  stack.receive({0x01, 0x01, 0x10, 0x08});  // priority 1
  stack.receive({0x01, 0x03, 0x10, 0x09});  // priority 3
  Delivered first, second;
  pumpInto(first);
  ASSERT_NE(first.packet, nullptr);
  EXPECT_EQ(first.packet->apdu[1], 0x09);
  // A pass moves only one packet, so the lower-priority one is still queued.
  EXPECT_EQ(nlq[1].count, 1) << "the priority-1 packet waits for the next pass";
  pumpInto(second);
  ASSERT_NE(second.packet, nullptr);
  EXPECT_EQ(second.packet->apdu[1], 0x08);
}

// The request came from SNET 1234 with a six-octet SADR, so the reply must name that network and
// address as its destination, add hop count 0xFF, and keep priority 2 in the control octet (0x0A
// in, 0x22 out).
TEST(NetworkLayerReplies, ReplyHeaderGoesBackThroughTheRouterWithThePriorityKept) {
  StackHarness stack;
  stack.receive({0x01, 0x0A, 0x04, 0xD2, 0x06, 1, 2, 3, 4, 5, 6, 0x10, 0x08});  // SNET 1234, priority 2
  Delivered d;
  pumpInto(d);
  ASSERT_NE(d.packet, nullptr);
  octet* apdu = RSVP(d.packet, 0);
  const Octets npci(d.packet->npdu, apdu);
  EXPECT_EQ(npci, (Octets{0x01, 0x22, 0x04, 0xD2, 0x06, 1, 2, 3, 4, 5, 6, 0xFF}));
  // RSVP was asked for no APDU octets, so nlen covers the header alone.
  EXPECT_EQ(d.packet->nlen, npci.size());
}

// The confirmed flag sets the expecting-reply bit (0x04); a global destination gets DNET FFFF,
// DLEN 0 and a hop count; a routed one gets DNET 5 and its one-octet address 9.
TEST(NetworkLayerReplies, HeadersOfNewMessages) {
  struct Case {
    frSource dest;
    bool confirmed;
    Octets npci;
  };
  frSource local{}, global{}, routed{};
  global.snet = 0xFFFF;
  routed.snet = 5;
  routed.srlen = 1;
  routed.sradr[0] = 9;
  const Case cases[] = {
      {local, false, {0x01, 0x00}},
      {local, true, {0x01, 0x04}},
      {global, false, {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF}},
      {routed, true, {0x01, 0x24, 0x00, 0x05, 0x01, 0x09, 0xFF}},
  };
  // Each case is copied because frRSVP takes a non-const source pointer.
  for (Case c : cases) {
    octet buf[32];
    octet* end = frRSVP(buf, &c.dest, c.confirmed);
    EXPECT_EQ(Octets(buf, end), c.npci);
  }
}

}  // namespace
