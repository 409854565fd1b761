// BACnet/IP receive checks: what reaches the network layer, and from which
// source address.
#include <gtest/gtest.h>

#include "bacnet/stack/bip.h"
#include "bacnet/stack/network_layer.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

namespace {

const Octets whoIs = {0x01, 0x00, 0x10, 0x08};

// The queued NPDU's source MAC as "ip:port", or "" when nothing was queued.
std::string queuedSource() {
  frNpacket* p = nullptr;
  for (frNfifo& q : nlq) {
    if ((p = GetQ(&q))) break;
  }
  if (!p) return "";
  in_addr ip;
  memcpy(&ip, p->src.sadr, 4);
  std::string s = std::string(inet_ntoa(ip)) + ":" + std::to_string(p->src.sadr[4] << 8 | p->src.sadr[5]);
  npoolFreePacket(p);
  return s;
}

TEST(BipReceive, BvlcChecks) {
  struct Case {
    const char* name;
    Octets datagram;
    Peer from;
    std::string source;  // "" = dropped
  };
  const Peer peer;
  const Peer self{"198.51.100.1", 47808};
  Octets lengthSays20 = bvlc(0x0A, whoIs);
  lengthSays20[3] = 20;
  lengthSays20.resize(24, 0);
  Octets forwarded = cat({{0x81, 0x04, 0x00, 0x0E, 198, 51, 100, 9, 0xBA, 0xC1}, whoIs});
  const Case cases[] = {
      {"unicast", bvlc(0x0A, whoIs), peer, "198.51.100.7:47808"},
      {"broadcast", bvlc(0x0B, whoIs), peer, "198.51.100.7:47808"},
      {"own echo", bvlc(0x0B, whoIs), self, ""},
      {"own address other port", bvlc(0x0B, whoIs), Peer{"198.51.100.1", 47809}, "198.51.100.1:47809"},
      {"length mismatch", lengthSays20, peer, ""},
      {"length under 4", {0x81, 0x0A, 0x00, 0x03}, peer, ""},
      {"not BACnet/IP", {0x82, 0x0A, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08}, peer, ""},
      {"three octets", {0x81, 0x0A, 0x00}, peer, ""},
      {"forwarded from its original source", forwarded, Peer{"198.51.100.200", 47808}, "198.51.100.9:47809"},
      {"short forwarded", {0x81, 0x04, 0x00, 0x08, 198, 51, 100, 9}, peer, ""},
      {"distribute broadcast delivered", bvlc(0x09, whoIs), peer, "198.51.100.7:47808"},
      {"register foreign device not delivered", {0x81, 0x05, 0x00, 0x06, 0x00, 0x3C}, peer, ""},
      {"result not delivered", {0x81, 0x00, 0x00, 0x06, 0x00, 0x00}, peer, ""},
  };
  StackHarness stack;
  for (const Case& c : cases) {
    stack.receiveDatagram(c.datagram, c.from);
    EXPECT_EQ(queuedSource(), c.source) << c.name;
  }
}

TEST(BipTransmit, UnicastToTheMacAddressAndBroadcastToTheSubnet) {
  StackHarness stack;
  octet npdu[] = {0x01, 0x00, 0x10, 0x08};
  octet da[6] = {198, 51, 100, 9, 0xBA, 0xC1};
  bipTransmit(da, sizeof npdu, npdu);
  bipTransmit(nullptr, sizeof npdu, npdu);
  ASSERT_EQ(stack.sent.size(), 2u);
  EXPECT_EQ(stack.sent[0].bvlc, (Octets{0x81, 0x0A, 0x00, 0x08, 0x01, 0x00, 0x10, 0x08}));
  EXPECT_EQ(stack.sent[0].ip, "198.51.100.9");
  EXPECT_EQ(stack.sent[0].port, 47809);
  EXPECT_EQ(stack.sent[1].bvlc[1], 0x0B);
  EXPECT_EQ(stack.sent[1].ip, "198.51.100.255");
  EXPECT_EQ(stack.sent[1].port, 47808);
}

}  // namespace
