// The APDU builder: growth in steps of 512 with the two spare octets, the
// network header, a bag over a caller's array, and failed allocations.

#include "bacnet/stack/apdu_bag.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/octets.h"
#include "support/stack_allocations.h"

namespace {

struct Bag {
  bag b;
  Bag() { bagInit(&b); }
  ~Bag() { bagEmpty(&b); }
  Octets npdu() const { return b.bagP ? Octets(b.bagP, b.bagP + b.bagUsed) : Octets{}; }
};

TEST(ApduBag, GrowsBy512WhenTheSpareOctetsWouldBeReached) {
  Bag bag;
  ASSERT_FALSE(bagNew(&bag.b));
  EXPECT_EQ(bag.b.bagSize, 512u);
  EXPECT_EQ(bag.b.bagP, bag.b.bagB + 2);
  frSource local{};
  ASSERT_FALSE(bagRSVP(&bag.b, &local, false));
  for (int i = 2; i < 510; ++i) ASSERT_FALSE(bagOutB(&bag.b, (byte)i));
  EXPECT_EQ(bag.b.bagSize, 512u) << "510 octets written";
  ASSERT_FALSE(bagOutB(&bag.b, 0xAB));  // the 511th octet: bagUsed + 2 reaches 512
  EXPECT_EQ(bag.b.bagSize, 1024u);
  EXPECT_EQ(bag.b.bagAPDU, bag.b.bagP + 2) << "the APDU start keeps its offset";
  EXPECT_EQ(bag.b.bagUsed, 511u);
  EXPECT_EQ(bag.b.bagP[2], 2);
  EXPECT_EQ(bag.b.bagP[510], 0xAB);

  // Many octets at once grow by as many steps as they need.
  Octets big(1500, 0x55);
  ASSERT_FALSE(bagOut(&bag.b, (dword)big.size(), big.data()));
  EXPECT_EQ(bag.b.bagSize, 2048u) << "511 + 1500 + 2 spare octets";
  EXPECT_EQ(bag.b.bagUsed, 2011u);
}

TEST(ApduBag, OutOfNothingSucceedsAndANullSourceFails) {
  Bag bag;
  byte x = 1;
  EXPECT_FALSE(bagOut(&bag.b, 0, &x));
  EXPECT_EQ(bag.b.bagUsed, 0u);
  EXPECT_TRUE(bagOut(&bag.b, 0, nullptr));
  ASSERT_FALSE(bagOutB(&bag.b, 7));  // a bag without a block gets one on demand
  EXPECT_EQ(bag.b.bagSize, 512u);
  EXPECT_TRUE(bagOut(&bag.b, 3, nullptr));
  EXPECT_EQ(bag.npdu(), Octets{7}) << "a null source leaves the bag as it was";
}

struct NpciCase {
  const char* name;
  frSource dest;
  octet priority;
  bool confirmed;
  Octets npci;
};

TEST(ApduBag, WritesTheNetworkHeader) {
  frSource local{};
  frSource remote{};
  remote.snet = 0x1234;
  remote.srlen = 2;
  remote.sradr[0] = 0x0A;
  remote.sradr[1] = 0x0B;
  frSource remoteBroadcast{};
  remoteBroadcast.snet = 5;
  frSource oversized = remote;
  oversized.srlen = 200;  // never more than the 8 octets of sradr
  const NpciCase cases[] = {
      {"local", local, 0, false, {0x01, 0x00}},
      {"local confirmed, priority 3", local, 3, true, {0x01, 0x07}},
      {"remote", remote, 0, true, {0x01, 0x24, 0x12, 0x34, 0x02, 0x0A, 0x0B, 0xFF}},
      {"remote broadcast", remoteBroadcast, 1, false, {0x01, 0x21, 0x00, 0x05, 0x00, 0xFF}},
      {"DLEN above 8", oversized, 0, false,
       {0x01, 0x20, 0x12, 0x34, 0x08, 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0xFF}},
  };
  for (const NpciCase& c : cases) {
    Bag bag;
    ASSERT_FALSE(bagNew(&bag.b));
    bag.b.netpriority = c.priority;
    ASSERT_FALSE(bagRSVP(&bag.b, &c.dest, c.confirmed)) << c.name;
    EXPECT_EQ(bag.npdu(), c.npci) << c.name;
    EXPECT_EQ(bag.b.bagAPDU, bag.b.bagP + c.npci.size()) << c.name;
  }
}

TEST(ApduBag, ABagOverACallersArrayNeverFreesIt) {
  byte array[16] = {0, 0, 0x01, 0x00, 0x30};  // two spare octets, NPCI, one APDU octet
  bag b;
  bagInit(&b);
  b.bagB = array;
  b.bagP = array + 2;
  b.bagAPDU = array + 4;
  b.bagUsed = 3;
  bagEmpty(&b);  // the sanitizer reports a free of the array
  EXPECT_EQ(b.bagB, nullptr);

  b.bagB = array;
  b.bagP = array + 2;
  b.bagAPDU = array + 4;
  b.bagUsed = 3;
  ASSERT_FALSE(bagOutB(&b, 0x07));
  EXPECT_NE(b.bagB, array) << "the first append moves the octets into an owned block";
  EXPECT_EQ(Octets(b.bagP, b.bagP + b.bagUsed), (Octets{0x01, 0x00, 0x30, 0x07}));
  EXPECT_EQ(b.bagAPDU, b.bagP + 2);
  EXPECT_EQ(array[5], 0) << "the caller's array is not written";
  bagEmpty(&b);
}

TEST(ApduBag, SetBWritesOnlyInsideTheApdu) {
  Bag bag;
  frSource remote{};
  remote.snet = 1;
  remote.srlen = 1;
  ASSERT_FALSE(bagRSVP(&bag.b, &remote, false));  // 7 octets of NPCI
  byte apdu[] = {0x30, 0x01, 0x0C};
  ASSERT_FALSE(bagOut(&bag.b, sizeof apdu, apdu));
  bagSetB(&bag.b, 1, 0x99);
  bagSetB(&bag.b, 3, 0x77);  // past the APDU's end, though below bagUsed
  bagSetB(&bag.b, 9, 0x77);
  EXPECT_EQ(bag.npdu(), (Octets{0x01, 0x20, 0x00, 0x01, 0x01, 0x00, 0xFF, 0x30, 0x99, 0x0C}));
  EXPECT_EQ(bag.b.bagP[10], 0) << "nothing written past the end";
  bagBeginAPDU(&bag.b);
  EXPECT_EQ(bag.b.bagAPDU, bag.b.bagP + bag.b.bagUsed);
}

// Every allocation that fails leaves the bag empty and nothing allocated.
TEST(ApduBag, AFailedAllocationEmptiesTheBag) {
  Octets big(1200, 0x11);
  sweepAllocationFailures([&](unsigned failAt) {
    Bag bag;
    frSource local{};
    bool failed = bagNew(&bag.b) || bagRSVP(&bag.b, &local, true) ||
                  bagOut(&bag.b, (dword)big.size(), big.data()) || bagOutB(&bag.b, 0x22);
    EXPECT_EQ(failed, failAt != 0);
    if (failed) {
      EXPECT_EQ(bag.b.bagB, nullptr);
      EXPECT_EQ(bag.b.bagUsed, 0u);
      EXPECT_EQ(bag.b.bagSize, 0u);
    } else {
      EXPECT_EQ(bag.b.bagUsed, 2 + big.size() + 1);
    }
  });
}

}  // namespace
