#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A field device's own worker thread. The gateway never stops one, but tests
// do, and a device must stop its thread before it is destroyed.
class DeviceThread {
 public:
  DeviceThread() = default;
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;
  ~DeviceThread() { stop(); }

  void start(std::function<void()> body);
  // Asks the thread to end, wakes it from a pause and waits for it.
  void stop();
  bool stopping() const { return stopRequested.load(); }
  // Sleeps, or returns false at once when the thread is being stopped.
  bool pause(std::chrono::milliseconds duration);

 private:
  std::thread worker;
  std::atomic<bool> stopRequested{false};
  std::mutex stopLock;
  std::condition_variable stopSignal;
};
