#include "support/eventually.h"

#include <thread>

// done is asked at least once, even with a zero timeout, and once more after the sleep that
// crosses the deadline before giving up.
bool eventually(std::chrono::milliseconds timeout, const std::function<bool()>& done,
                std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}
