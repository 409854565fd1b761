// The stack frame: start-up on a port that does not exist, the one-second
// tick, what shutdown clears and the passes while shut down.
#include <gtest/gtest.h>

#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "bacnet/stack/whois.h"
#include "support/stack_harness.h"

namespace {

// The milliseconds counted towards the next one-second tick: those since the
// last one was due.
uint64_t msTowardsTheNextTick() { return 1000 - (secondTickAt.atMs - frStepNowMs()); }

TEST(Frame, StartupOnAnyPortButBACnetIPFailsAndOpensNothing) {
  StackHarness stack;
  EXPECT_FALSE(frStartup1(1));
  EXPECT_EQ(bipsock, -1);
  EXPECT_FALSE(bipinitialized);
}

// Periods of 255 ms (what the main loop hands over while it catches up
// after a stall): 50 of them are 12,750 ms, so 12 ticks and 750 ms towards
// the next, as many as the time passed.
TEST(Frame, TheSecondTickKeepsTheRemainder) {
  StackHarness stack;
  for (int i = 0; i < 3; ++i) stack.cycle(255);
  EXPECT_EQ(msTowardsTheNextTick(), 765u);
  stack.cycle(255);
  EXPECT_EQ(msTowardsTheNextTick(), 20u) << "1020 ms tick; the 20 ms over count towards the next";
  for (int i = 4; i < 50; ++i) stack.cycle(255);
  EXPECT_EQ(msTowardsTheNextTick(), 750u);
}

// Shutdown clears what the run held as start-up does: the requests and
// bindings, and a peer's disable and the Who-Is scheduled for a device too.
TEST(Frame, ShutdownClearsWhatTheRunHeldAsAStartDoes) {
  StackHarness stack;
  stack.bind(1000);
  const int id = stack.request(1000, frServiceReadProperty);
  ASSERT_GE(id, 0);
  stack.receive({0x01, 0x04, 0x00, 0x05, 0x01, 0x11, 0x09, 0x05, 0x19, 0x01});  // disable for 5 minutes
  stack.cycle();
  ASSERT_FALSE(commEnabled);
  ASSERT_EQ(SearchForDevice(2000), frNotBound);
  ASSERT_TRUE(whoisPassAt.running) << "a Who-Is for 2000 is scheduled";

  frShutdown();
  EXPECT_TRUE(commEnabled);
  EXPECT_FALSE(initiationDisabled);
  EXPECT_EQ(dccEndsAt.atMs, frWorldNotRunning.atMs);
  EXPECT_FALSE(whoisPassAt.running);
  EXPECT_EQ(requests[id].status, reqFree);
  EXPECT_EQ(devlistUsed, 0u);
}

TEST(Frame, PassesDoNothingWhileShutDown) {
  StackHarness stack;
  stack.receive({0x01, 0x00, 0x10, 0x08});
  stackShutdown = true;
  stack.cycle();
  EXPECT_TRUE(stack.sent.empty());
  stackShutdown = false;
  stack.cycle();
  EXPECT_EQ(stack.sent.size(), 1u);
}

}  // namespace
