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

// One look at the link and the verdict expected of it.
struct Step {
  std::chrono::milliseconds at{};  // since t0
  bool connected = false;
  bool waiting = false;
  bool publishFailed = false;
  std::chrono::milliseconds lastDelivery{};  // since t0
  std::chrono::milliseconds connectedAt{};   // since t0
  bool renews = false;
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
       {{.at = 10 * s, .connected = true, .waiting = true, .renews = false},
        {.at = 180 * s, .connected = true, .waiting = true, .renews = false},
        {.at = 181 * s, .connected = true, .waiting = true, .renews = true}}},
      {"nothing waiting: never stuck, and the quiet spell starts with the wait",
       {{.at = 30 * min, .connected = true, .waiting = false, .renews = false},
        {.at = 33 * min, .connected = true, .waiting = true, .renews = false},
        {.at = 33 * min + 181 * s, .connected = true, .waiting = true, .renews = true}}},
      {"deliveries keep it healthy",
       {{.at = 170 * s, .connected = true, .waiting = true, .lastDelivery = 100 * s, .renews = false},
        {.at = 270 * s, .connected = true, .waiting = true, .lastDelivery = 200 * s, .renews = false},
        {.at = 381 * s, .connected = true, .waiting = true, .lastDelivery = 200 * s, .renews = true}}},
      {"connected once and lost: the library's retries explain 10 minutes",
       {{.at = 9 * min, .connected = false, .waiting = true, .connectedAt = min, .renews = false},
        {.at = 10 * min, .connected = false, .waiting = true, .connectedAt = min, .renews = false},
        {.at = 10 * min + s, .connected = false, .waiting = true, .connectedAt = min, .renews = true}}},
      {"no connection since the wait began: the broker is away, the library's retries mend it",
       {{.at = 11 * min, .connected = false, .waiting = true, .renews = false},
        {.at = 300 * min, .connected = false, .waiting = true, .renews = false},
        {.at = 301 * min, .connected = true, .waiting = true, .connectedAt = 301 * min, .renews = false},
        {.at = 304 * min + s, .connected = true, .waiting = true, .connectedAt = 301 * min, .renews = true}}},
      {"a connection before the wait began does not count once it is lost",
       {{.at = 30 * min, .connected = true, .waiting = false, .renews = false},
        {.at = 31 * min, .connected = false, .waiting = true, .renews = false},
        {.at = 60 * min, .connected = false, .waiting = true, .renews = false}}},
      {"a renewed client that cannot connect is left to the library's retries",
       {{.at = 181 * s, .connected = true, .waiting = true, .renews = true},
        {.at = 200 * s, .connected = false, .waiting = true, .renews = false},
        {.at = 120 * min, .connected = false, .waiting = true, .renews = false}}},
      {"a connection after a long outage gets its own 180 s",
       {{.at = 9 * min, .connected = true, .waiting = true, .connectedAt = 8 * min, .renews = false},
        {.at = 11 * min, .connected = true, .waiting = true, .connectedAt = 8 * min, .renews = false},
        {.at = 11 * min + s, .connected = true, .waiting = true, .connectedAt = 8 * min, .renews = true}}},
      {"a failed publish renews at once",
       {{.at = s, .connected = true, .waiting = true, .publishFailed = true, .renews = true}}},
      {"failures close together: each renews at once, and only once",
       {{.at = s, .connected = false, .waiting = true, .publishFailed = true, .renews = true},
        {.at = 3 * s, .connected = false, .waiting = true, .publishFailed = true, .renews = true},
        {.at = 3 * s + 100ms,
         .connected = true,
         .waiting = true,
         .publishFailed = true,
         .connectedAt = 3 * s,
         .renews = true},
        {.at = 4 * s, .connected = true, .waiting = true, .connectedAt = 3 * s, .renews = false},
        {.at = 11 * min, .connected = false, .waiting = true, .connectedAt = 3 * s, .renews = false}}},
      {"a failure within the quiet renewals' gap renews all the same",
       {{.at = 181 * s, .connected = true, .waiting = true, .renews = true},
        {.at = 190 * s, .connected = true, .waiting = true, .publishFailed = true, .renews = true}}},
      {"a renewal starts the quiet spell again; the next one waits out the gap",
       {{.at = 181 * s, .connected = true, .waiting = true, .renews = true},
        {.at = 362 * s, .connected = true, .waiting = true, .renews = false},
        {.at = 780 * s, .connected = true, .waiting = true, .renews = false},
        {.at = 781 * s, .connected = true, .waiting = true, .renews = true}}},
  };
  for (const auto& c : cases) run(c);
}

// A broker that takes a connection every minute and loses it before it
// delivers, for hours: renewals at 11, 22, 42, 82, 162 and 242 minutes while
// nothing is delivered. The first two are 11 minutes apart (each waits for a
// quiet spell of more than 10 minutes, longer than the first gap), then the
// gap doubles: 20, 40, 80, and 80 again at most. A delivery at 300 minutes
// brings the gap back: renewals at 311 and 322.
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
