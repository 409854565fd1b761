// The main loop's timing: what the stack's timer pass is told, and how long
// the loop waits between passes. A scripted clock drives the cycles without
// real waits.
#include "application/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace {

// Each cycle reads the clock at its start, after the passes and (when it
// waits) after the wait; the script gives the passes' and wait's lengths,
// whether the stack has work pending, and when a datagram or a request ends
// the wait early. The core may be taken from the loop for a while at one
// point of the cycle (another thread runs): in the yield, right after a clock
// read, in a pass, in the pending check or in the wait.
enum class Taken { nowhere, inYield, afterClockRead, inWork, inProcess, inPending, inWait };

struct ScriptedLoop {
  int64_t now = 1'000'000'000;
  int64_t passesNs = 0;
  int64_t oversleepNs = 0;
  bool pending = true;
  int64_t wokenAfterMs = -1;  // -1: nothing arrives during the wait
  Taken taken = Taken::nowhere;
  int64_t takenNs = 0;
  int64_t lastRead = 0;  // what the clock last told the loop
  std::vector<int> workArguments;
  std::vector<int64_t> stalls;
  std::vector<int64_t> sleeps;

  void take(Taken at) {
    if (taken == at) now += takenNs;
  }

  MainLoopHooks hooks() {
    return MainLoopHooks{
        .yield = [this] { take(Taken::inYield); },
        .nowNanoseconds =
            [this] {
              lastRead = now;
              take(Taken::afterClockRead);
              return lastRead;
            },
        .work =
            [this](uint8_t t) {
              workArguments.push_back(t);
              take(Taken::inWork);
            },
        .countStallMs = [this](int64_t ms) { stalls.push_back(ms); },
        .process =
            [this] {
              now += passesNs;
              take(Taken::inProcess);
            },
        .pending =
            [this] {
              take(Taken::inPending);
              return pending;
            },
        .waitMs =
            [this](int64_t ms) {
              sleeps.push_back(ms);
              const int64_t waited = wokenAfterMs >= 0 && wokenAfterMs < ms ? wokenAfterMs : ms;
              now += waited * 1'000'000 + oversleepNs;
              take(Taken::inWait);
            },
    };
  }
};

TEST(MainLoop, CyclesPassTheirLengthAndWaitOnlyAfterShortPasses) {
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
      {"300 ms does not sleep", 300'000'000, 0, -1, 300},
      {"258 ms is not counted modulo 256", 258'000'000, 0, -1, 258},
  };
  for (const Case& c : cases) {
    ScriptedLoop loop;
    loop.passesNs = c.passesNs;
    loop.oversleepNs = c.oversleepNs;
    const int64_t next = MainLoop(loop.hooks()).runCycle();
    EXPECT_EQ(loop.workArguments, std::vector<int>{5}) << c.what;
    if (c.expectedSleepMs < 0)
      EXPECT_TRUE(loop.sleeps.empty()) << c.what;
    else
      EXPECT_EQ(loop.sleeps, std::vector<int64_t>{c.expectedSleepMs}) << c.what;
    EXPECT_EQ(next, c.nextArgument) << c.what;
  }
}

TEST(MainLoop, AnIdleStackWaitsLongUnlessWokenAndTheWaitIsCounted) {
  struct Case {
    const char* what;
    bool pending;
    int64_t passesNs;
    int64_t wokenAfterMs;
    int expectedWaitMs;  // -1: no wait
    int nextArgument;
  };
  const Case cases[] = {
      {"idle waits out 250 ms", false, 0, -1, 250, 250},
      {"idle after 3 ms of work waits the rest", false, 3'000'000, -1, 247, 250},
      {"a datagram after 40 ms ends the wait", false, 1'000'000, 40, 249, 41},
      {"a datagram at once: the next cycle is told 0", false, 0, 0, 250, 0},
      {"pending keeps the 5 ms cadence", true, 1'000'000, -1, 4, 5},
      {"pending, woken after 2 ms", true, 1'000'000, 2, 4, 3},
      {"a pass of 260 ms does not wait", false, 260'000'000, -1, -1, 260},
  };
  for (const Case& c : cases) {
    ScriptedLoop loop;
    loop.pending = c.pending;
    loop.passesNs = c.passesNs;
    loop.wokenAfterMs = c.wokenAfterMs;
    const int64_t next = MainLoop(loop.hooks()).runCycle();
    if (c.expectedWaitMs < 0)
      EXPECT_TRUE(loop.sleeps.empty()) << c.what;
    else
      EXPECT_EQ(loop.sleeps, std::vector<int64_t>{c.expectedWaitMs}) << c.what;
    EXPECT_EQ(next, c.nextArgument) << c.what;
  }
}

// A cycle's length reaches the stack's timers in the next cycle, in calls of
// at most the octet frWork takes, up to the longest step; beyond it, a stall
// of the process, the rest goes to countStallMs() alone.
TEST(MainLoop, ACycleIsHandedOverInOctetsUpToTheLongestStep) {
  struct Case {
    int64_t previousMs;  // the first cycle's: its passes, its wait ended at once
    std::vector<int> work;
    std::vector<int64_t> stalled;
  };
  const Case cases[] = {
      {0, {0}, {}},
      {255, {255}, {}},
      {300, {255, 45}, {}},
      {1'000, {255, 255, 255, 235}, {}},
      {longestStepMs, {255, 255, 255, 255, 230}, {}},
      {longestStepMs + 1, {255, 255, 255, 255, 230}, {1}},
      {3'600'000, {255, 255, 255, 255, 230}, {3'600'000 - longestStepMs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previousMs);
    ScriptedLoop loop;
    loop.passesNs = c.previousMs * 1'000'000;
    loop.wokenAfterMs = 0;
    MainLoop cycles(loop.hooks());
    ASSERT_EQ(cycles.runCycle(), c.previousMs);
    loop.workArguments.clear();
    cycles.runCycle();
    EXPECT_EQ(loop.workArguments, c.work);
    EXPECT_EQ(loop.stalls, c.stalled);
  }
}

// Late waits and slow passes: every millisecond that passed reaches the
// timers, in the cycle after it passed, up to the longest step; a longer
// cycle hands the step to every timer and the rest to countStallMs() only.
TEST(MainLoop, LongCyclesAreHandedOverInFullUpToTheLongestStep) {
  struct Case {
    int64_t cycleMs;    // the first cycle, an idle one whose wait ends late
    int64_t stalledMs;  // what only countStallMs() is handed
  };
  const Case cases[] = {{250, 0}, {256, 0}, {300, 0}, {1'000, 0}, {1'250, 0}, {5'000, 3'750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycleMs);
    ScriptedLoop loop;
    loop.pending = false;
    loop.oversleepNs = (c.cycleMs - idleCycleMs) * 1'000'000;
    const int64_t begin = loop.now;
    MainLoop cycles(loop.hooks());
    EXPECT_EQ(cycles.runCycle(), c.cycleMs);
    loop.oversleepNs = 0;
    loop.workArguments.clear();
    const int64_t t = cycles.runCycle();
    int handed = 0;
    for (int w : loop.workArguments) handed += w;
    EXPECT_EQ(handed, c.cycleMs - c.stalledMs) << "in the next cycle";
    EXPECT_EQ(loop.stalls, c.stalledMs ? std::vector<int64_t>{c.stalledMs} : std::vector<int64_t>{});
    EXPECT_EQ(t, idleCycleMs) << "and that cycle waits as usual";
    EXPECT_EQ(cycles.nextStartNs(), loop.now) << "the next cycle begins where this one ended";
    EXPECT_EQ(loop.now - begin, (c.cycleMs + idleCycleMs) * 1'000'000);
  }
}

// Datagrams every 0.6 ms end every wait early: the fractions of a
// millisecond add up instead of being lost, or the timers would stand still.
TEST(MainLoop, ShortCyclesCarryTheirFractionsSoTimersKeepRunning) {
  ScriptedLoop loop;
  loop.passesNs = 600'000;
  loop.wokenAfterMs = 0;
  MainLoop cycles(loop.hooks());
  int64_t total = 0;
  for (int i = 0; i < 100; ++i) total += cycles.runCycle();
  EXPECT_EQ(total, 60);
}

// Wherever the core is taken from the loop, for however long: the stack's
// timers (and countStallMs()) are handed every whole millisecond that passed
// between the first cycle's start and the last one's last clock read. A
// yield that lets spinning threads run for a slice each, or a preemption
// between one cycle's last clock read and the next one's first, belongs to a
// cycle like the rest.
TEST(MainLoop, EveryMillisecondIsHandedOverWhereverTheCoreIsTaken) {
  struct Case {
    const char* what;
    Taken at;
    int64_t takenNs;
  };
  const Case cases[] = {
      {"a yield that costs nothing", Taken::inYield, 0},
      {"a yield to one spinning thread", Taken::inYield, 3'000'000},
      {"a yield to three spinning threads", Taken::inYield, 9'000'000},
      {"a yield of 0.7 ms", Taken::inYield, 700'000},
      {"preempted after every clock read", Taken::afterClockRead, 2'700'000},
      {"preempted in every work() call", Taken::inWork, 1'300'000},
      {"preempted in the processing pass", Taken::inProcess, 4'100'000},
      {"preempted in the pending check", Taken::inPending, 600'000},
      {"preempted at the end of the wait", Taken::inWait, 3'300'000},
      {"taken for two seconds in every yield", Taken::inYield, 2'000'000'000},
  };
  for (const Case& c : cases) {
    for (bool busy : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (busy ? ", busy" : ", idle"));
      ScriptedLoop loop;
      loop.pending = busy;
      loop.passesNs = 1'100'000;
      loop.taken = c.at;
      loop.takenNs = c.takenNs;
      const int64_t begin = loop.now;
      MainLoop cycles(loop.hooks());
      int64_t t = cycles.runCycle();
      loop.workArguments.clear();
      for (int i = 0; i < 400; ++i) t = cycles.runCycle();
      int64_t handed = t;  // the last cycle's length goes to the next one
      for (int w : loop.workArguments) handed += w;
      for (int64_t s : loop.stalls) handed += s;
      EXPECT_EQ(handed, (loop.lastRead - begin) / 1'000'000);
    }
  }
}

// The gateway's own loop chains its cycles as the tests above do: left by a
// yield that throws, what it handed over falls short of the time that passed
// by the last cycle only, although the core is taken after every clock read.
TEST(MainLoop, TheGatewaysLoopHandsOverEveryMillisecondThatPassed) {
  struct LoopLeft {};
  ScriptedLoop loop;
  loop.passesNs = 1'100'000;
  loop.taken = Taken::afterClockRead;
  loop.takenNs = 2'700'000;
  MainLoopHooks hooks = loop.hooks();
  int cycles = 0;
  hooks.yield = [&] {
    if (++cycles > 400) throw LoopLeft{};
  };
  const int64_t begin = loop.now;
  EXPECT_THROW(runMainLoop(hooks), LoopLeft);
  ASSERT_FALSE(loop.workArguments.empty());
  int64_t handed = -busyCycleMs;  // the first cycle's, which no time preceded
  for (int w : loop.workArguments) handed += w;
  for (int64_t s : loop.stalls) handed += s;
  const int64_t passedMs = (loop.lastRead - begin) / 1'000'000;
  EXPECT_LE(handed, passedMs);
  EXPECT_GE(handed, passedMs - 2 * busyCycleMs) << "the last cycle's length is not handed over";
}

// A clock that goes back (CLOCK_MONOTONIC cannot; a test's can) makes a
// cycle that ends before it began: it waits at most one cycle, however far
// back the clock went and wherever, the cycle after it hands the stack
// nothing, not the length cast to an octet, and the cycles after that count
// from the clock as it reads.
TEST(MainLoop, ACycleThatEndsBeforeItBeganHandsNothingOver) {
  for (Taken at : {Taken::inProcess, Taken::inWait}) {
    for (int64_t backMs : {300, 3'600'000}) {
      SCOPED_TRACE(std::string(at == Taken::inProcess ? "back in the pass, " : "back in the wait, ") +
                   std::to_string(backMs) + " ms");
      ScriptedLoop loop;
      loop.passesNs = 1'000'000;
      MainLoop cycles(loop.hooks());
      cycles.runCycle();
      loop.taken = at;
      loop.takenNs = -backMs * 1'000'000;
      loop.sleeps.clear();
      EXPECT_LT(cycles.runCycle(), 0);
      ASSERT_EQ(loop.sleeps.size(), 1u);
      EXPECT_LE(loop.sleeps[0], busyCycleMs);
      loop.taken = Taken::nowhere;
      loop.workArguments.clear();
      EXPECT_EQ(cycles.runCycle(), busyCycleMs);
      EXPECT_EQ(loop.workArguments, std::vector<int>{0});
      EXPECT_TRUE(loop.stalls.empty());
    }
  }
}

TEST(MainLoop, TheNextCycleReceivesWhatThePreviousReturned) {
  ScriptedLoop loop;
  loop.passesNs = 7'000'000;
  MainLoop cycles(loop.hooks());
  for (int i = 0; i < 3; ++i) cycles.runCycle();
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
