// The main loop's timing: what the stack's timer pass is told, and when the
// loop sleeps. A scripted clock drives the cycles without real waits.
#include "application/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <deque>
#include <vector>

namespace {

// Each cycle reads the clock at its start, after the passes and (when it
// sleeps) after the sleep; the script gives the passes' and sleep's lengths.
struct ScriptedLoop {
  int64_t now = 1'000'000'000;
  int64_t passesNs = 0;
  int64_t oversleepNs = 0;
  std::vector<int> workArguments;
  std::vector<int64_t> sleeps;

  MainLoopHooks hooks() {
    return MainLoopHooks{
        .yield = [] {},
        .nowNanoseconds = [this] { return now; },
        .work = [this](uint8_t t) { workArguments.push_back(t); },
        .process = [this] { now += passesNs; },
        .sleepMs =
            [this](int64_t ms) {
              sleeps.push_back(ms);
              now += ms * 1'000'000 + oversleepNs;
            },
    };
  }
};

TEST(MainLoop, CyclesPassTheirLengthAndSleepOnlyAfterShortPasses) {
  struct Case {
    const char* what;
    int64_t passesNs;
    int64_t oversleepNs;
    int expectedSleepMs;  // -1: no sleep
    int nextArgument;
  };
  const Case cases[] = {
      {"2 ms of work sleeps 3 ms", 2'000'000, 0, 3, 5},
      {"an overrunning sleep counts whole", 2'000'000, 1'400'000, 3, 6},
      {"no work sleeps 5 ms", 0, 0, 5, 5},
      {"4.9 ms counts as 4", 4'900'000, 0, 1, 5},
      {"7 ms does not sleep", 7'000'000, 0, -1, 7},
      {"300 ms is 44 modulo 256", 300'000'000, 0, -1, 44},
      {"258 ms counts as 2 and sleeps", 258'000'000, 0, 3, 5},
  };
  for (const Case& c : cases) {
    ScriptedLoop loop;
    loop.passesNs = c.passesNs;
    loop.oversleepNs = c.oversleepNs;
    uint8_t next = runMainLoopCycle(5, loop.hooks());
    EXPECT_EQ(loop.workArguments, std::vector<int>{5}) << c.what;
    if (c.expectedSleepMs < 0)
      EXPECT_TRUE(loop.sleeps.empty()) << c.what;
    else
      EXPECT_EQ(loop.sleeps, std::vector<int64_t>{c.expectedSleepMs}) << c.what;
    EXPECT_EQ(next, c.nextArgument) << c.what;
  }
}

TEST(MainLoop, TheNextCycleReceivesWhatThePreviousReturned) {
  ScriptedLoop loop;
  loop.passesNs = 7'000'000;
  MainLoopHooks hooks = loop.hooks();
  uint8_t t = 5;
  for (int i = 0; i < 3; ++i) t = runMainLoopCycle(t, hooks);
  EXPECT_EQ(loop.workArguments, (std::vector<int>{5, 7, 7}));
}

void ignoreSignal(int) {}

TEST(MainLoop, SignalsDoNotShortenTheSleep) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: nanosleep returns EINTR
  ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
  itimerval timer{{0, 2000}, {0, 2000}};  // a signal every 2 ms
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  auto start = std::chrono::steady_clock::now();
  sleepMilliseconds(50);
  auto slept = std::chrono::steady_clock::now() - start;

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(slept, std::chrono::milliseconds(50));
}

}  // namespace
