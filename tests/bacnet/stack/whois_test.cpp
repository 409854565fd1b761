// Who-Is and I-Am: answering, binding on I-Am, and the Who-Is the stack
// sends for pending bindings (range merging, moratorium), on a scripted clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/transactions.h"
#include "bacnet/stack/whois.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

namespace {

// The I-Am of instance 389001: max APDU 1476, segmentation transmit (1), vendor 999.
const Octets ownIAm = {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x00, 0xC4, 0x02, 0x05, 0xEF,
                       0x89, 0x22, 0x05, 0xC4, 0x91, 0x01, 0x22, 0x03, 0xE7};

Octets whoIs(const Octets& limits = {}) {
  return cat({{0x01, 0x00, 0x10, 0x08}, limits});
}

TEST(WhoIs, AnsweredWithOneBroadcastIAmWhenTheInstanceIsInRange) {
  struct Case {
    const char* name;
    Octets npdu;
    bool answered;
  };
  const Case cases[] = {
      {"no limits", whoIs(), true},
      {"global broadcast", {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08}, true},
      {"exact", whoIs({0x0B, 0x05, 0xEF, 0x89, 0x1B, 0x05, 0xEF, 0x89}), true},
      {"100..400000", whoIs({0x0A, 0x00, 0x64, 0x1B, 0x06, 0x1A, 0x80}), true},
      {"above", whoIs({0x0B, 0x05, 0xEF, 0x8A, 0x1B, 0x3F, 0xFF, 0xFF}), false},
      {"below", whoIs({0x09, 0x00, 0x1B, 0x05, 0xEF, 0x88}), false},
      {"low limit only", whoIs({0x0B, 0x05, 0xEF, 0x89}), false},
      {"high limit first", whoIs({0x1B, 0x05, 0xEF, 0x89, 0x0B, 0x05, 0xEF, 0x89}), false},
      {"truncated limit", whoIs({0x0B, 0x05, 0xEF}), false},
  };
  for (const Case& c : cases) {
    StackHarness stack;
    stack.receive(c.npdu, Peer{}, true);
    stack.cycle();
    SCOPED_TRACE(c.name);
    if (!c.answered) {
      EXPECT_TRUE(stack.sent.empty());
      continue;
    }
    ASSERT_EQ(stack.sent.size(), 1u);
    EXPECT_TRUE(stack.sent[0].broadcast());
    EXPECT_EQ(stack.sent[0].ip, "198.51.100.255");
    EXPECT_EQ(stack.sent[0].npdu(), ownIAm);
  }
}

TEST(WhoIs, OwnBroadcastComingBackIsNotAnswered) {
  StackHarness stack;
  stack.receive(whoIs(), Peer{"198.51.100.1", 47808}, true);
  stack.cycle();
  EXPECT_TRUE(stack.sent.empty());
}

TEST(IAm, BindsAPendingDeviceKeepsItsRouteAndClampsItsMaxApdu) {
  struct Case {
    uint32_t maxApdu;
    uint8_t segmentation;
    word maxlen;
    octet accepts;
  };
  const Case cases[] = {{480, 3, 480, 0}, {20, 0, 50, 1}, {70000, 2, 1476, 1}, {1476, 1, 1476, 0}};
  for (const Case& c : cases) {
    StackHarness stack;
    EXPECT_EQ(SearchForDevice(1000), frNotBound);
    Octets routed = iAm(1000, c.maxApdu, c.segmentation);
    routed[1] = 0x08;  // SNET 5, SADR 09
    routed.insert(routed.begin() + 2, {0x00, 0x05, 0x01, 0x09});
    stack.receive(routed);
    stack.cycle();
    const word at = SearchForDevice(1000);
    ASSERT_NE(at, frNotBound);
    const frSource& src = devlist[at].src;
    EXPECT_EQ(src.maxlen, c.maxlen);
    EXPECT_EQ(src.segmentation, c.accepts);
    EXPECT_EQ(src.snet, 5);
    EXPECT_EQ(src.srlen, 1);
    EXPECT_EQ(src.slen, 6);
    ASSERT_EQ(stack.iams.size(), 1u);
    EXPECT_EQ(stack.iams[0].vendorid, 260);
  }
}

TEST(IAm, UnaskedDeviceReachesTheApplicationButIsNotBoundAndALaterIAmReplacesABinding) {
  StackHarness stack;
  stack.receive(iAm(77));
  stack.cycle();
  ASSERT_EQ(stack.iams.size(), 1u);
  EXPECT_EQ(stack.iams[0].devinst, 77u);
  EXPECT_EQ(devlist[0].devinst, frFreeDevice);

  SearchForDevice(78);
  stack.receive(iAm(78));
  stack.cycle();
  stack.receive(iAm(78), Peer{"198.51.100.40", 47809});
  stack.cycle();
  const word at = SearchForDevice(78);
  ASSERT_NE(at, frNotBound);
  EXPECT_EQ(devlist[at].src.sadr[3], 40);
  EXPECT_EQ(devlist[at].src.sadr[5], 0xC1);
}

TEST(IAm, MalformedIAmIsIgnored) {
  StackHarness stack;
  SearchForDevice(1000);
  Octets noVendor = iAm(1000);
  noVendor.resize(noVendor.size() - 3);
  Octets notADevice = iAm(1000);
  notADevice[9] = 0x00;  // analog-input 1000
  const Octets bad[] = {{0x01, 0x00, 0x10, 0x00}, {0x01, 0x00, 0x10, 0x00, 0xC4, 0x02, 0x00}, noVendor, notADevice,
                        {0x01, 0x00, 0x10, 0x00, 0xC4, 0x02, 0x00, 0x03, 0xE8, 0x22, 0x05, 0xC4, 0x91, 0x00, 0x23,
                         0x01, 0x00, 0x00}};  // vendor 65536
  for (const Octets& npdu : bad) {
    stack.receive(npdu);
    stack.cycle();
  }
  EXPECT_EQ(SearchForDevice(1000), frNotBound);
  EXPECT_TRUE(stack.iams.empty());
}

// The (low, high) limits of every Who-Is the stack sent.
std::vector<std::pair<uint32_t, uint32_t>> whoIsRanges(const StackHarness& stack) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const SentFrame& f : stack.sent) {
    const Octets n = f.npdu();
    if (n.size() < 8 || n[6] != 0x10 || n[7] != 0x08) continue;
    octet* p = const_cast<octet*>(n.data()) + 8;
    const octet* end = n.data() + n.size();
    dword err = 0;
    dword low = dUINT(&p, end, &err), high = dUINT(&p, end, &err);
    EXPECT_EQ(err, 0u);
    ranges.emplace_back(low, high);
  }
  return ranges;
}

TEST(WhoIsForPendingDevices, ConsecutivePendingNeighboursShareOneRangedWhoIs) {
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<uint32_t> devices;  // in slot order
    std::vector<uint32_t> bound;    // of them, these answered before
    Ranges expected;
  };
  const Case cases[] = {
      {{1000, 1001, 1002}, {}, {{1000, 1002}}},
      {{7, 500}, {}, {{7, 7}, {500, 500}}},
      {{12, 11, 10}, {}, {{10, 12}}},
      {{0, 1}, {}, {{0, 1}}},
      {{0, 5}, {}, {{0, 0}, {5, 5}}},
      {{1000, 1001, 1002}, {1001}, {{1000, 1000}, {1002, 1002}}},
      {{1000, 1001, 1000, 999}, {}, {{1000, 1001}, {999, 999}}},  // 1000 is entered once
  };
  for (const Case& c : cases) {
    StackHarness stack;
    for (uint32_t d : c.devices) SearchForDevice(d);
    for (uint32_t d : c.bound) {
      stack.receive(iAm(d));
      stack.cycle();
    }
    // Once the first Who-Is have had their wait, requests want them again.
    stack.advance(whoisFirstWaitSeconds * 1000u + 1000u);
    for (uint32_t d : c.devices) SearchForDevice(d);
    stack.sent.clear();
    stack.cycle();
    EXPECT_EQ(whoIsRanges(stack), c.expected);
  }
}

// Also across a multiple of 2^32 ms of uptime (the first at 49.7 days),
// where a step time cut to 32 bits would start again from 0: a wait that
// begins 10 s before it ends 5 s after it.
TEST(WhoIsForPendingDevices, RequestsWithinTheMoratoriumShareOneWhoIs) {
  struct Case {
    uint32_t gapMs;
    size_t whoIsSent;
    bool acrossTwoToTheThirtyTwo;  // the first request 10 s before a multiple of 2^32 ms
  };
  for (Case c : {Case{5000, 1, false}, Case{20000, 2, false}, Case{5000, 1, true}, Case{20000, 2, true}}) {
    SCOPED_TRACE(c.acrossTwoToTheThirtyTwo);
    StackHarness stack;
    constexpr uint64_t wrap32 = uint64_t{1} << 32;
    if (c.acrossTwoToTheThirtyTwo) stack.idle((wrap32 - 10000 - frStepNowMs() % wrap32) % wrap32);
    EXPECT_EQ(stack.request(1234, 12), -1);
    stack.cycle();
    stack.advance(c.gapMs);
    EXPECT_EQ(stack.request(1234, 12), -1);
    stack.cycle();
    stack.cycle();
    const auto ranges = whoIsRanges(stack);
    EXPECT_EQ(ranges.size(), c.whoIsSent) << c.gapMs << " ms apart";
    for (const auto& r : ranges) EXPECT_EQ(r, std::make_pair(1234u, 1234u));
  }
}

// Hundreds of unbound devices, each wanted once a second as the polling loop
// does: the Who-Is come at most 20 a second, every device is asked within
// the first 16 s and again, ever further apart, as long as it stays silent;
// one that answers is asked no more.
TEST(WhoIsForPendingDevices, ManyUnboundDevicesAreAskedAtAPaceAndAgainLater) {
  StackHarness stack;
  constexpr uint32_t count = 300;
  auto instance = [](uint32_t i) { return 100000 + 7 * i; };  // no two in a range
  std::map<uint32_t, std::vector<uint32_t>> asked;              // instance -> seconds
  size_t mostInOneSecond = 0;
  for (uint32_t second = 0; second < 200; ++second) {
    for (uint32_t i = 0; i < count; ++i) SearchForDevice(instance(i));
    stack.sent.clear();
    stack.advance(1000);
    mostInOneSecond = std::max(mostInOneSecond, whoIsRanges(stack).size());
    for (const auto& [low, high] : whoIsRanges(stack)) {
      EXPECT_EQ(low, high);
      asked[low].push_back(second);
    }
    if (second == 20) {
      stack.receive(iAm(instance(0)));
      stack.cycle();
    }
  }
  EXPECT_LE(mostInOneSecond, 20u);
  ASSERT_EQ(asked.size(), count);
  EXPECT_EQ(asked[instance(0)].size(), 2u) << "bound at 20 s, asked no more";
  for (uint32_t i = 1; i < count; ++i) {
    const std::vector<uint32_t>& at = asked[instance(i)];
    ASSERT_GE(at.size(), 4u) << instance(i);
    EXPECT_LE(at[0], 15u);
    for (size_t n = 1; n < at.size(); ++n) {
      const uint32_t wait = 15u << (n - 1);
      EXPECT_GE(at[n] - at[n - 1], wait) << instance(i);
      EXPECT_LE(at[n] - at[n - 1], wait + 16) << instance(i);
    }
  }
}

// The polling loop spreads its devices over the second: a tenth of 300
// unbound devices wanted every 100 ms. A request that comes while the pace
// holds a pass back waits for it, so no second carries more than one pass.
TEST(WhoIsForPendingDevices, RequestsSpreadOverTheSecondDoNotHurryThePace) {
  StackHarness stack;
  constexpr uint32_t count = 300, tenths = 10;
  auto instance = [](uint32_t i) { return 200000 + 7 * i; };  // no two in a range
  std::vector<size_t> perTenth;                                // Who-Is sent in each 100 ms
  for (uint32_t tenth = 0; tenth < 60 * tenths; ++tenth) {
    for (uint32_t i = tenth % tenths; i < count; i += tenths) SearchForDevice(instance(i));
    stack.sent.clear();
    stack.advance(100, 50);
    perTenth.push_back(whoIsRanges(stack).size());
  }
  size_t total = 0, most = 0;
  for (size_t end = 0; end < perTenth.size(); ++end) {
    total += perTenth[end];
    size_t inSecond = 0;
    for (size_t t = end + 1 >= tenths ? end + 1 - tenths : 0; t <= end; ++t) inSecond += perTenth[t];
    most = std::max(most, inSecond);
  }
  EXPECT_LE(most, 20u) << "Who-Is in one second";
  EXPECT_GE(total, count) << "every device is asked";
}

}  // namespace
