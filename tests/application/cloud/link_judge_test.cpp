// When the cloud link is made again: at once after every failed publish,
// after a quiet spell with payloads waiting (shorter while connected) once a
// connection shows the broker can be reached, with such renewals spaced by a
// doubling gap.
#include "application/cloud/link_judge.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = LinkJudge::Clock;

const Clock::time_point t0 = Clock::time_point(1h);

struct Step {
  std::chrono::milliseconds at;  // since t0
  bool connected;
  bool waiting;
  bool publishFailed;
  std::chrono::milliseconds lastDelivery;  // since t0
  std::chrono::milliseconds connectedAt;   // since t0
  bool renews;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Looks every step in turn and checks each verdict.
void run(const Case& c) {
  LinkJudge judge(LinkJudge::Times{}, t0);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    LinkJudge::Look look{.now = t0 + s.at, .connected = s.connected, .waiting = s.waiting,
                         .publishFailed = s.publishFailed, .lastDelivery = t0 + s.lastDelivery,
                         .connectedAt = t0 + s.connectedAt};
    EXPECT_EQ(judge.judge(look).has_value(), s.renews) << c.name << ", step " << i;
  }
}

constexpr auto s = 1000ms;
constexpr auto min = 60 * s;

TEST(LinkJudge, RenewsWhenTheLinkIsStuckAndNotBefore) {
  const std::vector<Case> cases = {
      {"connected, waiting: 180 s explained, past it stuck",
       {{10 * s, true, true, false, 0ms, 0ms, false},
        {180 * s, true, true, false, 0ms, 0ms, false},
        {181 * s, true, true, false, 0ms, 0ms, true}}},
      {"nothing waiting: never stuck, and the quiet spell starts with the wait",
       {{30 * min, true, false, false, 0ms, 0ms, false},
        {33 * min, true, true, false, 0ms, 0ms, false},
        {33 * min + 181 * s, true, true, false, 0ms, 0ms, true}}},
      {"deliveries keep it healthy",
       {{170 * s, true, true, false, 100 * s, 0ms, false},
        {270 * s, true, true, false, 200 * s, 0ms, false},
        {381 * s, true, true, false, 200 * s, 0ms, true}}},
      {"connected once and lost: the library's retries explain 10 minutes",
       {{9 * min, false, true, false, 0ms, min, false},
        {10 * min, false, true, false, 0ms, min, false},
        {10 * min + s, false, true, false, 0ms, min, true}}},
      {"no connection since the wait began: the broker is away, the library's retries mend it",
       {{11 * min, false, true, false, 0ms, 0ms, false},
        {300 * min, false, true, false, 0ms, 0ms, false},
        {301 * min, true, true, false, 0ms, 301 * min, false},
        {304 * min + s, true, true, false, 0ms, 301 * min, true}}},
      {"a connection before the wait began does not count once it is lost",
       {{30 * min, true, false, false, 0ms, 0ms, false},
        {31 * min, false, true, false, 0ms, 0ms, false},
        {60 * min, false, true, false, 0ms, 0ms, false}}},
      {"a renewed client that cannot connect is left to the library's retries",
       {{181 * s, true, true, false, 0ms, 0ms, true},
        {200 * s, false, true, false, 0ms, 0ms, false},
        {120 * min, false, true, false, 0ms, 0ms, false}}},
      {"a connection after a long outage gets its own 180 s",
       {{9 * min, true, true, false, 0ms, 8 * min, false},
        {11 * min, true, true, false, 0ms, 8 * min, false},
        {11 * min + s, true, true, false, 0ms, 8 * min, true}}},
      {"a failed publish renews at once",
       {{s, true, true, true, 0ms, 0ms, true}}},
      {"failures close together: each renews at once, and only once",
       {{s, false, true, true, 0ms, 0ms, true},
        {3 * s, false, true, true, 0ms, 0ms, true},
        {3 * s + 100ms, true, true, true, 0ms, 3 * s, true},
        {4 * s, true, true, false, 0ms, 3 * s, false},
        {11 * min, false, true, false, 0ms, 3 * s, false}}},
      {"a failure within the quiet renewals' gap renews all the same",
       {{181 * s, true, true, false, 0ms, 0ms, true},
        {190 * s, true, true, true, 0ms, 0ms, true}}},
      {"a renewal starts the quiet spell again; the next one waits out the gap",
       {{181 * s, true, true, false, 0ms, 0ms, true},
        {362 * s, true, true, false, 0ms, 0ms, false},
        {780 * s, true, true, false, 0ms, 0ms, false},
        {781 * s, true, true, false, 0ms, 0ms, true}}},
  };
  for (const auto& c : cases) run(c);
}

// A broker that takes a connection every minute and loses it before it
// delivers, for hours: renewals 11, 20, 40, 80, 80 minutes apart while
// nothing is delivered (the first two after a quiet spell of more than 10
// minutes); one delivery brings the gap back to 10 minutes.
TEST(LinkJudge, RenewalsWhileNothingIsDeliveredSpreadOut) {
  LinkJudge judge(LinkJudge::Times{}, t0);
  auto renewalsUntil = [&](std::chrono::minutes from, std::chrono::minutes to, Clock::time_point delivered) {
    std::vector<long> at;
    for (auto t = from; t <= to; t += 1min) {
      LinkJudge::Look look{.now = t0 + t, .connected = false, .waiting = true, .lastDelivery = delivered,
                           .connectedAt = t0 + t - 30s};
      if (judge.judge(look)) at.push_back(t.count());
    }
    return at;
  };
  EXPECT_EQ(renewalsUntil(1min, 300min, t0), (std::vector<long>{11, 22, 42, 82, 162, 242}));
  EXPECT_EQ(renewalsUntil(301min, 330min, t0 + 300min), (std::vector<long>{311, 322}));
}

}  // namespace
