// The packet pool and its queues: class choice, exhaustion, copying, FIFO.
#include <gtest/gtest.h>

#include <vector>

#include "bacnet/stack/npool.h"

namespace {

// Each test starts from a freshly initialised pool, and TearDown hands every pointer in held back
// with npoolFreePacket, so a test records there each packet it keeps.
class PacketPool : public ::testing::Test {
 protected:
  void SetUp() override { npoolInit(); }
  void TearDown() override {
    for (frNpacket* p : held) npoolFreePacket(p);
  }
  std::vector<frNpacket*> held;
};

TEST_F(PacketPool, EachPayloadGetsTheSmallestFreeClassThatHoldsIt) {
  struct Case {
    word payload;
    unsigned exhausted;  // classes 0 .. exhausted-1 are used up first
    int cls;             // -1: nothing
  };
  // Capacity grows with the class index: 128 fits class 0, 129 needs class 1, and 1500 still fits
  // class 3 while 1501 fits none. Using up the lower classes pushes a 100-octet payload up one
  // class at a time until, with all four gone, nothing is returned.
  const Case cases[] = {
      {1, 0, 0},    {128, 0, 0}, {129, 0, 1}, {600, 0, 3}, {1500, 0, 3}, {100, 1, 1},
      {100, 2, 2},  {100, 3, 3}, {100, 4, -1}, {1501, 0, -1}, {65535, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "payload " << c.payload << " with " << c.exhausted << " classes used up");
    // Each case re-initialises the pool and forgets the earlier packets, so TearDown frees only
    // what the last case took.
    npoolInit();
    held.clear();
    for (unsigned cls = 0; cls < c.exhausted; ++cls) {
      // Taking with payload 1 drains the lowest class first.
      while (npcount[cls] > 0) held.push_back(npoolGetPacket(npsize[cls]));
    }
    frNpacket* p = npoolGetPacket(c.payload);
    if (c.cls < 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    // The low three bits of nflag carry the class index.
    EXPECT_EQ(p->nflag & 7, c.cls);
    EXPECT_GE(npoolNPDUsize(p), c.payload);
    held.push_back(p);
  }
}

// A freed packet goes back to its own class's count, and the next request of that class gets the
// packet freed last.
TEST_F(PacketPool, FreedBuffersGoBackToTheirOwnClassLastInFirstOut) {
  const word before[4] = {npcount[0], npcount[1], npcount[2], npcount[3]};
  frNpacket* large = npoolGetPacket(1000);
  frNpacket* small = npoolGetPacket(10);
  npoolFreePacket(large);
  npoolFreePacket(small);
  for (unsigned cls = 0; cls < 4; ++cls) EXPECT_EQ(npcount[cls], before[cls]);
  EXPECT_EQ(npoolGetPacket(10), small);
  EXPECT_EQ(npoolGetPacket(1000), large);
  // Both packets were taken again just above, so TearDown must free them once more.
  held = {large, small};
}

TEST_F(PacketPool, CopyKeepsTheDestinationsClassAndFailsWhenItCannotHoldTheNPDU) {
  frNpacket* big = npoolGetPacket(1000);
  frNpacket* small = npoolGetPacket(10);
  held = {big, small};
  big->nlen = 200;
  big->src.snet = 77;
  for (int i = 0; i < 200; ++i) big->npdu[i] = static_cast<octet>(i);
  // npoolcpy returns true when it refuses and false when the copy is made.
  EXPECT_TRUE(npoolcpy(small, big));  // 200 octets do not fit 128
  big->nlen = 100;
  EXPECT_FALSE(npoolcpy(small, big));
  // The copy keeps the destination's class 0 while bringing over the source address and the NPDU
  // octets.
  EXPECT_EQ(small->nflag & 7, 0);
  EXPECT_EQ(small->src.snet, 77);
  EXPECT_EQ(small->npdu[99], 99);
  // A null pointer on either side is refused.
  EXPECT_TRUE(npoolcpy(nullptr, big));
  EXPECT_TRUE(npoolcpy(small, nullptr));
}

TEST_F(PacketPool, QueuesAreFirstInFirstOutAndEmptyCleanly) {
  frNfifo q{};
  EXPECT_EQ(GetQ(&q), nullptr);
  EXPECT_EQ(q.count, 0);
  frNpacket* a = npoolGetPacket(1);
  frNpacket* b = npoolGetPacket(1);
  PutQ(&q, a);
  PutQ(&q, b);
  EXPECT_EQ(q.count, 2);
  EXPECT_EQ(GetQ(&q), a);
  EXPECT_EQ(GetQ(&q), b);
  // Draining leaves both ends null and the count zero, the same state as the zero-initialised
  // queue above.
  EXPECT_EQ(q.front, nullptr);
  EXPECT_EQ(q.rear, nullptr);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(GetQ(&q), nullptr);
  held = {a, b};
}

TEST(ByteHelpers, CompareAndSwap) {
  const octet a[] = {1, 2, 0x80}, b[] = {1, 2, 0x7F};
  EXPECT_EQ(frcmp(a, a, 3), 0);
  EXPECT_EQ(frcmp(a, b, 3), 1);  // unsigned: 0x80 > 0x7F
  EXPECT_EQ(frcmp(b, a, 3), -1);
  // wbige swaps the two octets of a 16-bit word.
  EXPECT_EQ(wbige(0x1234), 0x3412);
}

}  // namespace
