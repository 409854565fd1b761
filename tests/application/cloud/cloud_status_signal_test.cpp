// "mqttStatus" on a private system bus while the cloud broker (a mosquitto
// over TLS on loopback) goes away and comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/dbus/dbus_server.h"
#include "support/private_system_bus.h"
#include "support/status_listener.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;

// The listener keeps every mqttStatus value it receives, in order, so the expected sequence is
// true on connect, false when the broker stops, and true once it runs again.
TEST(CloudStatusSignal, LostThenMadeAgainWhenTheBrokerRestarts) {
  usePrivateSystemBusForTheProcess();
  TlsBroker broker;
  TempDir store;
  // A retry floor of one second lets the client reconnect within the fifteen-second wait after the
  // broker starts again.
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
  // This wait is longer because the new connection depends on the client's own retries.
  ASSERT_TRUE(listener.waitForCount(3, 15s));
  EXPECT_EQ(listener.seen(), (std::vector<bool>{true, false, true}));
}

}  // namespace
