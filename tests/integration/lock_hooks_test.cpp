/*
 * Checks captureLock, releaseLock, clearLock and captureLockGuard on a std::mutex. Releasing lets
 * a thread blocked in captureLock in. clearLock leaves a held mutex locked. A guard taken on a
 * free mutex succeeds and does not keep the mutex.
 */
#include "integration/lock_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(LockHooks, ReleasedMutexLetsABlockedThreadProceed) {
  std::mutex m;
  captureLock(&m);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    captureLock(&m);
    entered = true;
    releaseLock(&m);
  });
  // The 50 ms only give the other thread time to block; they do not prove it is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  releaseLock(&m);
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

TEST(LockHooks, ClearLockLeavesAHeldMutexHeld) {
  std::mutex m;
  captureLock(&m);
  clearLock(&m);
  std::thread probe([&] { EXPECT_FALSE(m.try_lock()); });
  probe.join();
  releaseLock(&m);
}

TEST(LockHooks, GuardOnAFreeMutexSucceedsAndLeavesItFree) {
  std::mutex m;
  EXPECT_TRUE(captureLockGuard(&m));
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}
