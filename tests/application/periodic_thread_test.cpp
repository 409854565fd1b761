// The gateway's one way to run a thread: its period, its name, a stop that
// wakes every kind of sleep at once, and the join on stop and destruction.
#include "application/periodic_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto patience = 5s;  // for what a thread does at once, on a loaded machine

TEST(PeriodicThread, AStopWakesEverySleepAtOnce) {
  struct Case {
    const char* what;
    std::function<void(PeriodicThread&)> start;
  };
  const std::vector<Case> cases = {
      {"the period", [](PeriodicThread& t) { t.startPeriodic("test-period", 1h, [] { FAIL() << "ran"; }); }},
      {"a pause", [](PeriodicThread& t) { t.start("test-pause", [&t] { EXPECT_FALSE(t.pause(1h)); }); }},
      {"a wait for a notify",
       [](PeriodicThread& t) { t.start("test-notify", [&t] { EXPECT_FALSE(t.waitForNotify(1h)); }); }},
      {"a pause that a notify would end",
       [](PeriodicThread& t) { t.start("test-unless", [&t] { EXPECT_FALSE(t.pauseUnlessNotified(1h)); }); }},
      {"the settling after a notify",
       [](PeriodicThread& t) {
         t.start("test-settle", [&t] { EXPECT_FALSE(t.waitForNotify(1h)); });
         t.notify();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeriodicThread thread;
    c.start(thread);
    std::this_thread::sleep_for(20ms);
    const auto before = Clock::now();
    thread.stop();
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_TRUE(thread.stopping());
  }
}

TEST(PeriodicThread, TheBodyRunsEveryPeriodTheFirstTimeOnePeriodAfterTheStart) {
  std::mutex lock;
  std::vector<Clock::time_point> runs;
  const auto started = Clock::now();
  PeriodicThread thread;
  thread.startPeriodic("test-runs", 100ms, [&] {
    std::lock_guard<std::mutex> guard(lock);
    runs.push_back(Clock::now());
  });
  ASSERT_TRUE(eventually(patience, [&] {
    std::lock_guard<std::mutex> guard(lock);
    return runs.size() >= 3;
  }));
  thread.stop();
  EXPECT_GE(runs[0] - started, 100ms);
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_GE(runs[i] - runs[i - 1], 100ms);
}

// At a fixed rate a run's own time does not push the next ones back: five
// runs of 60 ms each every 100 ms start about 400 ms apart from first to
// last (the first may wake a little late), not 640 ms as they would a period
// after each run's end.
TEST(PeriodicThread, AtAFixedRateRunsStartAPeriodApartHoweverLongEachTakes) {
  std::mutex lock;
  std::vector<Clock::time_point> runs;
  PeriodicThread thread;
  thread.startPeriodic(
      "test-rate", 100ms,
      [&] {
        {
          std::lock_guard<std::mutex> guard(lock);
          runs.push_back(Clock::now());
        }
        std::this_thread::sleep_for(60ms);
      },
      PeriodicThread::Pace::fixedRate);
  ASSERT_TRUE(eventually(patience, [&] {
    std::lock_guard<std::mutex> guard(lock);
    return runs.size() >= 5;
  }));
  thread.stop();
  EXPECT_GT(runs[4] - runs[0], 350ms);
  EXPECT_LT(runs[4] - runs[0], 560ms);
}

TEST(PeriodicThread, DestructionStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    PeriodicThread thread;
    thread.start("test-join", [&] {
      while (thread.pause(1h)) {
      }
      std::this_thread::sleep_for(50ms);
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(PeriodicThread, TheThreadCarriesItsNameCutToWhatLinuxKeeps) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bacnet-poll", "bacnet-poll"},
      {"exactly-fifteen", "exactly-fifteen"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const auto& [given, kept] : cases) {
    std::promise<std::string> seen;
    PeriodicThread thread;
    thread.start(given, [&] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen.set_value(name);
    });
    EXPECT_EQ(seen.get_future().get(), kept);
  }
}

TEST(PeriodicThread, TheInterruptEndsABodyThatBlocksElsewhere) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::atomic<bool> running{false};
  PeriodicThread thread;
  thread.start(
      "test-io",
      [&] {
        running = true;
        io.run();
      },
      [&] { io.stop(); });
  ASSERT_TRUE(eventually(patience, [&] { return running.load(); }));
  thread.stop();
  EXPECT_TRUE(io.stopped());
}

TEST(PeriodicThread, WakesEndsAWaitOnAConditionOutsideTheClass) {
  std::mutex lock;
  std::condition_variable signal;
  std::atomic<bool> waiting{false};
  PeriodicThread thread;
  thread.start(
      "test-condition",
      [&] {
        std::unique_lock<std::mutex> guard(lock);
        waiting = true;
        signal.wait(guard, [&] { return thread.stopping(); });
      },
      PeriodicThread::wakes(lock, signal));
  ASSERT_TRUE(eventually(patience, [&] { return waiting.load(); }));
  const auto before = Clock::now();
  thread.stop();
  EXPECT_LT(Clock::now() - before, 1s);
}

// The interrupt of wakes() only notifies: a body that finds the flag down and
// then waits is woken for good only if the flag was up before the notify.
// Raised after, such a body would wait on and stop() would never return.
TEST(PeriodicThread, StopRaisesTheFlagBeforeItCallsTheInterrupt) {
  std::atomic<int> interrupts{0};
  std::atomic<bool> stoppingWhenInterrupted{false};
  PeriodicThread thread;
  thread.start(
      "test-order",
      [&] {
        while (thread.pause(1h)) {
        }
      },
      [&] {
        stoppingWhenInterrupted = thread.stopping();
        ++interrupts;
      });
  thread.stop();
  EXPECT_EQ(interrupts, 1);
  EXPECT_TRUE(stoppingWhenInterrupted);
}

// A periodic body that blocks on a condition of its own until the thread
// stops: stop() returns through the interrupt, not when the wait times out.
TEST(PeriodicThread, TheInterruptEndsAPeriodicBodyThatBlocksElsewhere) {
  for (const PeriodicThread::Pace pace : {PeriodicThread::Pace::afterEachRun, PeriodicThread::Pace::fixedRate}) {
    SCOPED_TRACE(pace == PeriodicThread::Pace::fixedRate ? "fixed rate" : "after each run");
    std::mutex lock;
    std::condition_variable signal;
    std::atomic<bool> waiting{false};
    PeriodicThread thread;
    thread.startPeriodic(
        "test-blocked", 10ms,
        [&] {
          std::unique_lock<std::mutex> guard(lock);
          waiting = true;
          signal.wait_for(guard, 5s, [&] { return thread.stopping(); });
        },
        pace, PeriodicThread::wakes(lock, signal));
    ASSERT_TRUE(eventually(patience, [&] { return waiting.load(); }));
    const auto before = Clock::now();
    thread.stop();
    EXPECT_LT(Clock::now() - before, 1s);
  }
}

TEST(PeriodicThread, NotifiesDuringTheSettlingJoinOneWakeUp) {
  std::atomic<int> wakes{0};
  PeriodicThread thread;
  thread.start("test-wakes", [&] {
    while (thread.waitForNotify(300ms)) ++wakes;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakes, 0);
  thread.notify();
  std::this_thread::sleep_for(50ms);
  thread.notify();
  thread.notify();
  ASSERT_TRUE(eventually(patience, [&] { return wakes == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(wakes, 1);
  thread.notify();
  EXPECT_TRUE(eventually(patience, [&] { return wakes == 2; }));
}

// A notify ends the pause at once (one sent before it too); without one,
// the pause runs its length.
TEST(PeriodicThread, ANotifyEndsAPauseUnlessNotifiedEarly) {
  std::atomic<int> looks{0};
  PeriodicThread thread;
  thread.notify();
  thread.start("test-looks", [&] {
    while (thread.pauseUnlessNotified(1h)) ++looks;
  });
  ASSERT_TRUE(eventually(patience, [&] { return looks == 1; }));
  thread.notify();
  ASSERT_TRUE(eventually(patience, [&] { return looks == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(looks, 2);
}

}  // namespace
