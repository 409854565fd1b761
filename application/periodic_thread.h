#pragma once

// The one way the gateway runs a thread of its own and stops it. The thread
// carries a name (see docs/architecture.md for the map of them), a stop wakes
// any of its sleeps at once, and the thread is joined on stop() and on
// destruction.
//
// Two modes share the stop: startPeriodic runs a body every period, the first
// time one period after the start; start runs a body once, for loops whose
// sleeps vary (they call pause). A body of either mode that blocks elsewhere
// (an I/O context, a condition of another module) is given an `interrupt`,
// called on stop so that it returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class PeriodicThread {
 public:
  using Body = std::function<void()>;
  // Linux keeps at most this many characters of a thread's name.
  static constexpr std::size_t maxNameLength = 15;

  PeriodicThread() = default;
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;
  ~PeriodicThread() { stop(); }

  // When the next run comes: a period after the end of the previous run, or
  // a period after the start of the previous run (a run that took longer is
  // followed by the next at once; missed runs are not caught up).
  enum class Pace { afterEachRun, fixedRate };

  // Runs `body` every `period`, the first time one period after the start;
  // stop() calls `interrupt` after raising the stop flag.
  void startPeriodic(std::string name, std::chrono::milliseconds period, Body body, Pace pace = Pace::afterEachRun,
                     Body interrupt = {});
  // Runs `body` once; stop() calls `interrupt` after raising the stop flag.
  void start(std::string name, Body body, Body interrupt = {});
  // The interrupt for a body that waits on `signal` under `lock` until
  // stopping(): the flag is up by then, so a body about to wait sees it and
  // one waiting is woken.
  static Body wakes(std::mutex& lock, std::condition_variable& signal);
  // Raises the stop flag, wakes the thread, calls the interrupt and joins.
  // Returns at once when the thread was never started or is stopped already.
  void stop();
  bool stopping() const { return m_stopping.load(); }

  // On the thread: sleeps `duration`, or returns false at once when stopping.
  bool pause(std::chrono::milliseconds duration);
  // On the thread: sleeps until `until`, or returns false at once when stopping.
  bool pauseUntil(std::chrono::steady_clock::time_point until);
  // Wakes waitForNotify.
  void notify();
  // On the thread: sleeps until notify(), then `settle` longer, so that the
  // notifies meanwhile join this wake-up; false once stopping.
  bool waitForNotify(std::chrono::milliseconds settle);
  // On the thread: sleeps `duration` or until notify(), whichever comes
  // first; false once stopping.
  bool pauseUnlessNotified(std::chrono::milliseconds duration);

 private:
  std::thread m_worker;
  std::atomic<bool> m_stopping{false};
  bool m_notified = false;  // guarded by m_lock
  std::mutex m_lock;
  std::condition_variable m_wake;
  Body m_interrupt;
};

// Names the calling thread (the first maxNameLength characters): for threads
// the class does not run, such as short-lived ones.
void nameThisThread(const std::string& name);
