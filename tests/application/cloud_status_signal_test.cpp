// "mqttStatus" on a private system bus while the cloud broker (a mosquitto
// over TLS on loopback) goes away and comes back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "application/cloud_endpoint_factory.h"
#include "application/dbus/dbus_server.h"
#include "support/private_system_bus.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;

class StatusListener {
 public:
  StatusListener() : connection_(sdbus::createSystemBusConnection()) {
    proxy_ = sdbus::createProxy(*connection_, dbusServer::busName, VarloCloudMQTT::statusObjectPath);
    proxy_->uponSignal(VarloCloudMQTT::statusSignal).onInterface(VarloCloudMQTT::statusInterface).call([this](bool up) {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.push_back(up);
      changed_.notify_all();
    });
    proxy_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  ~StatusListener() { connection_->leaveEventLoop(); }

  bool waitForCount(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return seen_.size() >= count; });
  }
  std::vector<bool> seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> seen_;
};

// The gateway's bus connection is a process-wide singleton whose event loop
// runs until the process ends; the bus must outlive it, so it is made first
// and torn down after it.
PrivateSystemBus& privateBus() {
  static PrivateSystemBus bus;
  return bus;
}

TEST(CloudStatusSignal, LostThenMadeAgainWhenTheBrokerRestarts) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", privateBus().address().c_str(), 1);
  TlsBroker broker;
  TempDir store;
  auto cloud = createCloudEndpoint({.token = "TOKEN", .telemetryTopic = "t", .attributeTopic = "a",
                                    .cloudInstance = broker.uri()},
                                   store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
  ASSERT_TRUE(dbusServer::getInstance().available());
  dbusServer::getInstance().startDbusAsyncEventLoop();
  StatusListener listener;

  cloud->connect();
  ASSERT_TRUE(listener.waitForCount(1, 10s));
  broker.stop();
  ASSERT_TRUE(listener.waitForCount(2, 10s));
  broker.start();
  ASSERT_TRUE(listener.waitForCount(3, 15s));
  EXPECT_EQ(listener.seen(), (std::vector<bool>{true, false, true}));
}

}  // namespace
