/*
 * Runs one worker thread; stop() sets the flag under stopLock so a pause cannot miss the wake-up,
 * then joins.
 */
#include "application/device/device_thread.h"

void DeviceThread::start(std::function<void()> body) { worker = std::thread(std::move(body)); }

void DeviceThread::stop() {
  {
    std::lock_guard<std::mutex> guard(stopLock);
    stopRequested = true;
  }
  stopSignal.notify_all();
  if (worker.joinable()) worker.join();
}

bool DeviceThread::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> guard(stopLock);
  // True after a full sleep, false as soon as a stop is requested.
  return !stopSignal.wait_for(guard, duration, [this] { return stopRequested.load(); });
}
