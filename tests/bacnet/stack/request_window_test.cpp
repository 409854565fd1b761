// The window on requests in flight and the spread of retransmissions, driven
// through the stack's request steps with a scripted clock: how many requests
// of devices that answer may be open as answers and stalls come, and when
// the retries of a batch that stalled together go out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/request_window.h"
#include "bacnet/stack/transactions.h"
#include "support/stack_harness.h"

namespace {

const Peer device{"198.51.100.7", 47808};

// Opens requests to `instance` until one is refused; their invoke ids.
std::vector<int> openUntilRefused(StackHarness& stack, uint32_t instance) {
  std::vector<int> ids;
  for (int id; (id = stack.request(instance, frServiceReadProperty)) >= 0;) ids.push_back(id);
  EXPECT_EQ(stack.request(instance, frServiceReadProperty), frRcNoInvokeID) << "refused as when no invoke id is free";
  return ids;
}

std::vector<int> open(StackHarness& stack, uint32_t instance, int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    const int id = stack.request(instance, frServiceReadProperty);
    EXPECT_GE(id, 0);
    ids.push_back(id);
  }
  return ids;
}

void answer(StackHarness& stack, const std::vector<int>& ids) {
  for (int id : ids) {
    stack.receive({0x01, 0x00, 0x20, static_cast<octet>(id), frServiceReadProperty}, device);
    stack.cycle();
  }
}

// A device that answers: the window starts at 192, a stall halves it once
// per batch of requests that stalled together, down to 16, never below, and
// every answer adds one. Requests live 11 attempts of 3 s here, so that
// batches opened after each cut stall in their turn before any times out.
TEST(RequestWindow, FollowsAnswersAndHalvesOncePerStalledBatch) {
  LoggedTempDir dir;
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 10});
  stack.bind(1000, device);
  const auto ids = openUntilRefused(stack, 1000);
  EXPECT_EQ(ids.size(), 192u) << "the window at its largest";
  answer(stack, ids);
  ASSERT_EQ(frWindow, 192);
  ASSERT_EQ(frWindowOpen, 0);

  // Every 4 s a batch of three requests that the device does not answer;
  // each batch's first retransmissions come 3 to 3.75 s after it.
  struct Step {
    uint32_t at;      // ms since the first batch
    uint16_t window;  // then
  };
  const Step steps[] = {{0, 192}, {2995, 192}, {4000, 96}, {8000, 48}, {12000, 24}, {16000, 16}, {20000, 16}};
  std::vector<int> stalled;
  uint32_t now = 0;
  for (const Step& s : steps) {
    stack.advance(s.at - now, 5);
    now = s.at;
    EXPECT_EQ(frWindow, s.window) << "at " << s.at << " ms";
    if (s.at % 4000 == 0 && s.at < 20000) {
      const auto batch = open(stack, 1000, 3);
      stalled.insert(stalled.end(), batch.begin(), batch.end());
    }
  }
  for (const auto& r : stack.responses) ASSERT_EQ(r.error, 0u) << "nothing timed out yet";
  const auto last = openUntilRefused(stack, 1000);
  EXPECT_EQ(last.size(), 1u) << "15 open, window 16";
  stalled.insert(stalled.end(), last.begin(), last.end());

  // A device that has not answered yet has the quiet share, whatever the window.
  stack.bind(2000, Peer{"198.51.100.9", 47808}, 1476, 3, true);
  EXPECT_GE(stack.request(2000, frServiceReadProperty), 0);

  // The answers come back: each adds one.
  answer(stack, stalled);
  EXPECT_EQ(frWindow, 16 + 16);
  EXPECT_EQ(frWindowOpen, 0);
}

// The time-out of a request the window counts frees its place; a request of
// an explicit address or of a quiet device never took one.
TEST(RequestWindow, EveryEndOfARequestFreesItsPlace) {
  LoggedTempDir dir;
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 1});
  stack.bind(1000, device);
  const auto ids = open(stack, 1000, 64);
  stack.receive({0x01, 0x00, 0x50, static_cast<octet>(ids[0]), frServiceReadProperty, 0x91, 0x02, 0x91, 0x20}, device);
  stack.cycle();
  EXPECT_EQ(frWindowOpen, 63) << "an Error";
  stack.advance(7000, 5);
  EXPECT_EQ(stack.responses.size(), 64u);
  EXPECT_EQ(frWindowOpen, 0) << "time-outs";
  EXPECT_EQ(frWindow, 96) << "halved once for the batch";
}

// A batch of 64 requests sent in one cycle and never answered: the moments
// each of its frames goes out, and when each times out.
TEST(RetrySpread, ABatchThatStalledTogetherRetransmitsSpreadAndTimesOutOnTime) {
  LoggedTempDir dir;
  constexpr uint32_t timeout = 3000;
  constexpr uint8_t retries = 3;
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = timeout, .apduRetries = retries});
  stack.bind(1000, device);
  const auto ids = open(stack, 1000, 64);
  stack.sent.clear();

  std::map<int, std::vector<uint32_t>> sentAt;  // invoke id: moments of its retransmissions
  std::map<int, uint32_t> timedOutAt;
  for (uint32_t t = 5; t <= 13000; t += 5) {
    stack.cycle(5);
    for (const SentFrame& f : stack.sent) sentAt[f.npdu().at(4)].push_back(t);
    stack.sent.clear();
    for (const auto& r : stack.responses) timedOutAt.emplace(r.invokeid, t);
  }
  ASSERT_EQ(sentAt.size(), 64u);
  ASSERT_EQ(timedOutAt.size(), 64u);
  std::vector<uint32_t> firstRetries;
  for (const auto& [id, moments] : sentAt) {
    SCOPED_TRACE(id);
    ASSERT_EQ(moments.size(), retries);
    firstRetries.push_back(moments[0]);
    EXPECT_GE(moments[0], timeout);
    EXPECT_LT(moments[0], timeout + timeout / 4 + 5);
    for (size_t k = 1; k < moments.size(); ++k) EXPECT_NEAR(moments[k] - moments[k - 1], timeout, 5);
    // The last attempt gives back what the first took.
    EXPECT_NEAR(timedOutAt[id], (retries + 1) * timeout, 15);
  }
  std::sort(firstRetries.begin(), firstRetries.end());
  EXPECT_GE(firstRetries.back() - firstRetries.front(), 700u) << "spread over a quarter of the timeout";
  size_t together = 0;  // the most first retransmissions in one 5 ms cycle
  for (uint32_t t : firstRetries)
    together = std::max<size_t>(together, std::count(firstRetries.begin(), firstRetries.end(), t));
  EXPECT_LE(together, 2u);
}

}  // namespace
