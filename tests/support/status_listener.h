#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

// Records one signal of the gateway ("org.tuko.service1") with a single
// argument of type T, on the system bus that DBUS_SYSTEM_BUS_ADDRESS names;
// a non-empty `busAddress` is set there first. The names are written out as
// a client of the gateway sees them.
template <typename T>
class SignalListener {
 public:
  SignalListener(const std::string& path, const std::string& interface, const std::string& signal,
                 const std::string& busAddress = "") {
    if (!busAddress.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
    connection_ = sdbus::createSystemBusConnection();
    proxy_ = sdbus::createProxy(*connection_, "org.tuko.service1", path);
    proxy_->uponSignal(signal).onInterface(interface).call([this](T value) {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back(std::move(value));
      changed_.notify_all();
    });
    proxy_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~SignalListener() { connection_->leaveEventLoop(); }
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

  // Whether `count` signals have come within `timeout`.
  bool waitForCount(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return seen_.size() >= count; });
  }
  std::vector<T> seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<T> seen_;
};

// "mqttStatus" on "/org/tuko/MQTT" (true: connected to the cloud).
class StatusListener : public SignalListener<bool> {
 public:
  explicit StatusListener(const std::string& busAddress = "")
      : SignalListener("/org/tuko/MQTT", "org.tuko.MQTT", "mqttStatus", busAddress) {}
};
