/*
 * Runs a named worker thread whose sleeps all wait on one condition variable under one mutex, so
 * stop() can cut any of them short. startPeriodic wraps the body in a loop paced by pause or
 * pauseUntil and hands it to start, which stores the interrupt and launches the thread. stop
 * raises the flag, wakes the waits, calls the interrupt and joins the thread. notify sets a flag
 * under the same mutex, and waitForNotify and pauseUnlessNotified clear it.
 */
#include "application/periodic_thread.h"

#include <pthread.h>

#include <algorithm>

void nameThisThread(const std::string& name) {
  // The name is cut to 15 characters before the call because pthread_setname_np on Linux refuses
  // longer names.
  pthread_setname_np(pthread_self(), name.substr(0, PeriodicThread::maxNameLength).c_str());
}

void PeriodicThread::startPeriodic(std::string name, std::chrono::milliseconds period, Body body, Pace pace,
                                   Body interrupt) {
  Body loop;
  if (pace == Pace::afterEachRun) {
    loop = [this, period, body = std::move(body)] {
      while (pause(period)) body();
    };
  } else {
    loop = [this, period, body = std::move(body)] {
      auto next = std::chrono::steady_clock::now();
      for (;;) {
        // The max keeps the pace from catching up on missed runs. With a 100 ms period and a first
        // run from 100 to 350, the next target is max(200, 350) = 350: the next run starts at
        // once, and later runs are spaced 100 ms from there.
        next = std::max(next + period, std::chrono::steady_clock::now());
        if (!pauseUntil(next)) return;
        body();
      }
    };
  }
  start(std::move(name), std::move(loop), std::move(interrupt));
}

void PeriodicThread::start(std::string name, Body body, Body interrupt) {
  m_interrupt = std::move(interrupt);
  // The lambdas built by startPeriodic capture this, so the object must outlive the thread; the
  // destructor's stop() joins the thread before the members go.
  m_worker = std::thread([name = std::move(name), body = std::move(body)] {
    nameThisThread(name);
    body();
  });
}

PeriodicThread::Body PeriodicThread::wakes(std::mutex& lock, std::condition_variable& signal) {
  return [&lock, &signal] {
    { std::lock_guard<std::mutex> guard(lock); }
    signal.notify_all();
  };
}

void PeriodicThread::stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is set under m_lock even though it is atomic, so a waiter cannot test it and then
    // miss the notify before it sleeps.
    m_stopping = true;
  }
  m_wake.notify_all();
  // The call returns here for a thread that was never started, or one already joined by an earlier
  // stop or by the destructor.
  if (!m_worker.joinable()) return;
  if (m_interrupt) m_interrupt();
  // A body that ends its own thread (an exit on it) cannot join itself.
  if (m_worker.get_id() == std::this_thread::get_id())
    m_worker.detach();
  else
    m_worker.join();
}

bool PeriodicThread::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> guard(m_lock);
  // wait_for returns the predicate's value, and true means stopping, hence the negation; a
  // spurious wake tests again and goes on sleeping.
  return !m_wake.wait_for(guard, duration, [this] { return m_stopping.load(); });
}

bool PeriodicThread::pauseUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> guard(m_lock);
  return !m_wake.wait_until(guard, until, [this] { return m_stopping.load(); });
}

void PeriodicThread::notify() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Notified already: the thread has yet to see the flag, or is settling
    // and ends that on its own; a wake-up would only cost it a switch.
    if (m_notified) return;
    m_notified = true;
  }
  m_wake.notify_all();
}

bool PeriodicThread::waitForNotify(std::chrono::milliseconds settle) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_wake.wait(guard, [this] { return m_stopping.load() || m_notified; });
  if (m_stopping) return false;
  // The settle wait ignores m_notified. notify() calls made meanwhile find it still true and
  // return early, and clearing it only afterwards folds them into this wake-up.
  if (m_wake.wait_for(guard, settle, [this] { return m_stopping.load(); })) return false;
  m_notified = false;
  return true;
}

bool PeriodicThread::pauseUnlessNotified(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_wake.wait_for(guard, duration, [this] { return m_stopping.load() || m_notified; });
  // The flag is cleared on either way out, so one notify shortens at most one sleep.
  m_notified = false;
  return !m_stopping;
}
