// BACnet/IP receive checks: what reaches the network layer, and from which
// source address; the port tried again when another socket held it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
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

// The socket as a script: datagrams waiting, read by the receive pass
// through its hook.
struct ScriptedSocket {
  struct Datagram {
    Octets octets;
    Peer from;
  };
  static inline std::deque<Datagram> waiting;

  ScriptedSocket() {
    waiting.clear();
    bipReceiveHook = read;
  }
  ~ScriptedSocket() {
    bipReceiveHook = nullptr;
    waiting.clear();
  }
  void add(const Octets& datagram, const Peer& from = Peer{}, int times = 1) {
    for (int i = 0; i < times; ++i) waiting.push_back({datagram, from});
  }
  static long read(octet* buf, dword size, dword* fromip, word* fromport) {
    if (waiting.empty()) return -1;
    const Datagram d = waiting.front();
    waiting.pop_front();
    memcpy(buf, d.octets.data(), std::min<size_t>(size, d.octets.size()));
    *fromip = inet_addr(d.from.ip.c_str());
    *fromport = d.from.port;
    return static_cast<long>(d.octets.size());
  }
};

unsigned queuedPackets() {
  unsigned n = alq.count;
  for (const frNfifo& q : nlq) n += q.count;
  return n;
}

unsigned freeBuffers() {
  unsigned n = 0;
  for (unsigned cls = 0; cls < npoolClasses; ++cls) n += npcount[cls];
  return n;
}

TEST(BipReceivePass, TakesWhatWaitsUpToTheBudgetAndTheProcessingPassHandlesAllOfIt) {
  StackHarness stack;
  ScriptedSocket socket;
  const int total = 2 * bipPassBudget + 44;
  for (int i = 0; i < total; ++i) socket.add(bvlc(0x0B, iAm(5000 + i)));

  frWork(5);
  EXPECT_EQ(queuedPackets(), bipPassBudget) << "one pass takes the budget, no more";
  EXPECT_EQ(ScriptedSocket::waiting.size(), static_cast<size_t>(total) - bipPassBudget);
  frMain();
  EXPECT_EQ(queuedPackets(), 0u);
  EXPECT_EQ(stack.iams.size(), bipPassBudget);

  stack.cycle();
  stack.cycle();
  EXPECT_TRUE(ScriptedSocket::waiting.empty());
  ASSERT_EQ(stack.iams.size(), static_cast<size_t>(total));
  EXPECT_EQ(stack.iams.back().devinst, 5000u + total - 1) << "in the order they came";
  stack.cycle();
  EXPECT_EQ(stack.iams.size(), static_cast<size_t>(total)) << "an empty socket ends the pass";
}

TEST(BipReceivePass, OwnBroadcastsAreDroppedAsTheyAreReadAndCostNoBudget) {
  StackHarness stack;
  ScriptedSocket socket;
  const Peer self{"198.51.100.1", 47808};
  for (int i = 0; i < 10; ++i) {
    socket.add(bvlc(0x0B, iAm(389001)), self, 50);
    socket.add(bvlc(0x0B, iAm(7000 + i)));
  }
  const unsigned freeBefore = freeBuffers();
  frWork(5);
  EXPECT_TRUE(ScriptedSocket::waiting.empty()) << "500 echoes and 10 datagrams in one pass";
  EXPECT_EQ(freeBuffers(), freeBefore - 10) << "no echo took a buffer";
  frMain();
  ASSERT_EQ(stack.iams.size(), 10u);
  for (const frBACnetdevice& d : stack.iams) EXPECT_NE(d.devinst, 389001u);
  EXPECT_TRUE(stack.sent.empty());
}

// Large datagrams wait in the pool's 60 largest buffers until the processing
// pass: the receive pass leaves the rest in the socket rather than lose them.
TEST(BipReceivePass, StopsWhileNoLargeBufferIsFreeAndLosesNothing) {
  StackHarness stack;
  ScriptedSocket socket;
  Octets large = iAm(6000);
  large.resize(700, 0);  // the I-Am's parameters, then padding the decoder ignores
  socket.add(bvlc(0x0A, large), Peer{}, 70);
  frWork(5);
  EXPECT_EQ(queuedPackets(), npnbuf[npoolClasses - 1]);
  EXPECT_EQ(ScriptedSocket::waiting.size(), 70u - npnbuf[npoolClasses - 1]);
  frMain();
  stack.cycle();
  EXPECT_TRUE(ScriptedSocket::waiting.empty());
  EXPECT_EQ(stack.iams.size(), 70u);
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

// A UDP socket on all addresses of this host, on a port the kernel picks:
// it holds that port as another process would hold the gateway's.
class PortHolder {
 public:
  PortHolder() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t len = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(local.sin_port);
  }
  ~PortHolder() { release(); }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  word port() const { return port_; }

 private:
  int fd_;
  word port_ = 0;
};

// The port is tried again a minute after it could not be opened, a stall of
// the process counted: a retry that fell due during the stall comes at the
// first pass after it. The stack sends nothing here: the harness captures
// every frame.
TEST(BipPort, APortHeldByAnotherSocketIsOpenedAMinuteLaterAStallIncluded) {
  struct Case {
    const char* what;
    uint32_t beforeStallMs;  // after the failed open
    uint32_t stallMs;
    uint32_t stillClosedMs;  // more, after the stall (and the holder's release)
  };
  const Case cases[] = {
      {"no stall", 10000, 0, 49900},
      {"a stall of 120 s", 10000, 120000, 0},
      {"a stall that ends before the minute", 5000, 50000, 4900},
      {"a stall of a day", 1000, 86400000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StackHarness stack;
    PortHolder holder;
    ASSERT_NE(holder.port(), 0);
    di.bipudp = holder.port();
    struct Closer {
      ~Closer() { bipDeinit(); }
    } closer;
    ASSERT_FALSE(bipInit(&di));
    stack.advance(c.beforeStallMs);
    frCountStallMs(c.stallMs);
    holder.release();
    stack.advance(c.stillClosedMs);
    EXPECT_EQ(bipsock, -1) << "not before the minute is over";
    stack.advance(1000);
    EXPECT_GE(bipsock, 0) << "open at the first pass once the minute is over";
    EXPECT_EQ(BACnetIPport, holder.port());
  }
}

}  // namespace
