// The binding table after weeks of uptime: a device that nothing asked for
// during 25 days is treated as one idle for 10 minutes, whether the step
// clock stands at 25 days or at 50, past where 32 bits of milliseconds end
// (49.7 days). The weeks go by through the harness's idle(), the passes as
// a main loop with nothing to do would hand them. The stack's clock goes on
// from test to test: each case starts it from a multiple of 2^32 ms, where
// a fresh process starts, so that every run crosses the same 32-bit end.
#include <gtest/gtest.h>

#include <cstdint>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "support/stack_harness.h"

namespace {

constexpr uint64_t msPerDay = 24ull * 3600 * 1000;
constexpr uint64_t wrap32 = uint64_t{1} << 32;
const Peer device{"198.51.100.7", 47808};

// Whether a Who-Is whose range holds `instance` was sent.
bool whoIsSentFor(const StackHarness& stack, uint32_t instance) {
  for (const SentFrame& f : stack.sent) {
    const Octets n = f.npdu();
    if (n.size() < 8 || n[6] != 0x10 || n[7] != 0x08) continue;
    octet* p = const_cast<octet*>(n.data()) + 8;
    dword err = 0;
    const dword low = dUINT(&p, n.data() + n.size(), &err);
    const dword high = dUINT(&p, n.data() + n.size(), &err);
    if (!err && low <= instance && instance <= high) return true;
  }
  return false;
}

// The uptimes checked: the device was last wanted `wantedAtMs` after the
// start (the step clock at a multiple of 2^32 ms), and nothing asked for it
// for `idleMs`.
struct Uptime {
  const char* what;
  uint64_t wantedAtMs;
  uint64_t idleMs;
};
const Uptime uptimes[] = {
    {"25 days up, idle since the start", 0, 25 * msPerDay},
    {"50 days up, idle for the last 25", 25 * msPerDay, 25 * msPerDay},
};

void idleUntilWanted(StackHarness& stack, const Uptime& u) {
  stack.idle((wrap32 - frStepNowMs() % wrap32) % wrap32 + u.wantedAtMs);
}

// With the table full of pending devices, a new one takes the slot of one
// that no request wanted for longer than the stale time, and is asked for.
TEST(LongUptime, AStalePendingBindingGivesItsSlotToANewDevice) {
  for (const Uptime& u : uptimes) {
    SCOPED_TRACE(u.what);
    StackHarness stack;
    idleUntilWanted(stack, u);
    for (uint32_t i = 0; i < frMaxDevices; ++i) SearchForDevice(100000 + 2 * i);
    stack.advance(60000);
    stack.idle(u.idleMs);
    stack.sent.clear();
    EXPECT_EQ(stack.request(7, frServiceReadProperty), frRcNotBound) << "not refused as a full table";
    stack.advance(2000);
    EXPECT_TRUE(whoIsSentFor(stack, 7));
  }
}

// A pending device asked for by Who-Is, then not wanted for weeks: wanted
// again, it is asked for again at once.
TEST(LongUptime, APendingDeviceWantedAgainIsAskedForAgain) {
  for (const Uptime& u : uptimes) {
    SCOPED_TRACE(u.what);
    StackHarness stack;
    idleUntilWanted(stack, u);
    EXPECT_EQ(stack.request(1234, frServiceReadProperty), frRcNotBound);
    stack.advance(2000);
    ASSERT_TRUE(whoIsSentFor(stack, 1234));
    stack.idle(u.idleMs);
    stack.sent.clear();
    EXPECT_EQ(stack.request(1234, frServiceReadProperty), frRcNotBound);
    stack.advance(60000);
    EXPECT_TRUE(whoIsSentFor(stack, 1234));
  }
}

// A device that went silent and was backed off, then not asked for weeks:
// its wait is long over, and the first request after them goes out.
TEST(LongUptime, ABackedOffDeviceNotAskedForWeeksIsAskedAgain) {
  for (const Uptime& u : uptimes) {
    SCOPED_TRACE(u.what);
    StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
    idleUntilWanted(stack, u);
    stack.bind(1000, device);
    ASSERT_GE(stack.request(1000, frServiceReadProperty), 0);
    stack.advance(13000);
    ASSERT_EQ(stack.request(1000, frServiceReadProperty), frRcBackingOff) << "the back-off began";
    stack.idle(u.idleMs);
    int letThrough = 0;
    for (int second = 0; second < 60; ++second) {
      const bool let = stack.request(1000, frServiceReadProperty) >= 0;
      if (second == 0) {
        EXPECT_TRUE(let) << "the first request after the weeks";
      }
      letThrough += let;
      stack.advance(1000);
    }
    EXPECT_EQ(letThrough, 3) << "then probes 12 s (the time-out) and 10 s apart, and 20 s";
  }
}

}  // namespace
