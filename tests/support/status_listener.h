#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

// Records the gateway's "mqttStatus" signals (true: connected to the cloud)
// on the system bus that DBUS_SYSTEM_BUS_ADDRESS names; a non-empty
// `busAddress` is set there first.
class StatusListener {
 public:
  explicit StatusListener(const std::string& busAddress = "");
  ~StatusListener();
  StatusListener(const StatusListener&) = delete;
  StatusListener& operator=(const StatusListener&) = delete;

  // Whether `count` signals have come within `timeout`.
  bool waitForCount(std::size_t count, std::chrono::seconds timeout);
  std::vector<bool> seen();

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> seen_;
};
