/*
 * Records each boolean status signal the gateway emits on the system bus, in arrival order, for a
 * test to wait on and then read. The handler runs on the connection's own event-loop thread, so it
 * shares seen_ with the test thread under lock_, and each append wakes every waiter.
 */
#include "support/status_listener.h"

#include <cstdlib>

// The names are written out as a client of the gateway sees them.
StatusListener::StatusListener(const std::string& busAddress) {
  // The address is set before the connection is made, because opening the system bus is the step
  // that reads DBUS_SYSTEM_BUS_ADDRESS.
  if (!busAddress.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
  connection_ = sdbus::createSystemBusConnection();
  proxy_ = sdbus::createProxy(*connection_, "org.tuko.service1", "/org/tuko/MQTT");
  proxy_->uponSignal("mqttStatus").onInterface("org.tuko.MQTT").call([this](bool up) {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.push_back(up);
    changed_.notify_all();
  });
  proxy_->finishRegistration();
  connection_->enterEventLoopAsync();
}

StatusListener::~StatusListener() { connection_->leaveEventLoop(); }

bool StatusListener::waitForCount(std::size_t count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return seen_.size() >= count; });
}

std::vector<bool> StatusListener::seen() {
  std::lock_guard<std::mutex> guard(lock_);
  return seen_;
}
