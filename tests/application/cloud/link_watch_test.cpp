// The cloud endpoint makes its client again when the link is stuck, and
// nothing handed over is lost by it: a publish whose write fails (the MQTT
// library would resend it from freed memory at its next connection), and a
// connection that delivers nothing. Against a TLS mosquitto on loopback.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "application/cloud/cloud_endpoint_factory.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

// A client destroyed with a message in flight or restored leaks memory of
// the MQTT library's own (in 3 of 200 runs here: a buffer of up to 125 kB,
// or the four allocations of a message); the leak is the library's, so it is
// not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;

const std::string telemetryTopic = "v1/gateway/telemetry";

std::string numbered(long n) { return R"({"n":)" + std::to_string(n) + R"(,"a":")" + std::string(7000, 'x') + "\"}"; }

class LinkWatch : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1); }

  std::unique_ptr<VarloCloudMQTT> endpoint(CloudEndpointOptions options) {
    options.onPremPemFile = broker.caFile();
    options.minRetrySeconds = 1;
    CloudSettings settings{.token = "watched", .telemetryTopic = telemetryTopic,
                           .attributeTopic = "v1/gateway/attributes", .cloudInstance = broker.uri()};
    return createCloudEndpoint(settings, store.path(), options);
  }

  // The numbered payloads among `messages`.
  static std::set<long> numbers(const std::vector<RecordedMessage>& messages) {
    std::set<long> found;
    for (const auto& m : messages)
      if (m.topic == telemetryTopic) found.insert(nlohmann::json::parse(m.payload).at("n").get<long>());
    return found;
  }

  std::set<long> arrived() { return numbers(recorder.messages()); }

  bool arrive(std::set<long> wanted, std::chrono::seconds timeout) {
    return recorder.waitFor(
        [&](const auto& messages) {
          std::set<long> got = numbers(messages);
          return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
        },
        timeout);
  }

  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder{broker.uri(), broker.caFile(), "recorder"};
};

// The broker has closed the connection and the library has not read that
// close yet when it writes payload 100: the write fails. The library reports
// the publish failed, frees it and keeps it in flight; left alone, its next
// connection resends freed memory (payload 100 never arrives, and under
// AddressSanitizer the process ends there).
TEST_F(LinkWatch, APublishWhoseWriteFailsIsDeliveredByANewClient) {
  const std::set<int> recorders = socketsConnectedTo(broker.port());
  auto cloud = endpoint({});
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  for (long n = 1; n <= 3; ++n) cloud->publish(numbered(n), false);
  ASSERT_TRUE(eventually(20s, [&] { return cloud->undeliveredPayloads() == 0; }));
  std::set<int> ours;
  for (int fd : socketsConnectedTo(broker.port()))
    if (!recorders.count(fd)) ours.insert(fd);
  ASSERT_EQ(ours.size(), 1u);

  // Frozen, the broker can do nothing that reaches the library before the
  // write: the shut sending side alone decides it.
  broker.freeze();
  testing::internal::CaptureStdout();
  shutdown(*ours.begin(), SHUT_WR);
  cloud->publish(numbered(100), false);
  EXPECT_TRUE(eventually(10s, [&] { return !cloud->isConnected(); }));
  broker.restart();
  EXPECT_TRUE(eventually(30s, [&] { return cloud->isConnected(); }));
  cloud->publish(numbered(200), false);
  EXPECT_TRUE(arrive({1, 2, 3, 100, 200}, 20s)) << "arrived: " << testing::PrintToString(arrived());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("emergency Cloud link made again, a new MQTT client on its store: the MQTT library reported"
                        " a publish failed"),
            std::string::npos)
      << output;
  EXPECT_EQ(cloud->renewals(), 1);
}

// A connection that takes payloads and acknowledges none (the broker
// frozen): made again once its quiet spell passes, and again only after the
// gap; what was handed over arrives once the broker answers again.
TEST_F(LinkWatch, AConnectionThatDeliversNothingIsMadeAgain) {
  CloudEndpointOptions options;
  options.linkTimes = {.connectedQuiet = 1s, .quiet = 2s, .failureGap = 1s, .renewalGap = 30s,
                       .longestRenewalGap = 60s};
  options.linkLookPeriod = 100ms;
  auto cloud = endpoint(options);
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  broker.freeze();
  cloud->publish(numbered(1), false);
  ASSERT_TRUE(eventually(10s, [&] { return cloud->renewals() == 1; }));
  // The new client cannot connect to the frozen broker: quiet beyond its
  // limit, but within the gap.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(cloud->renewals(), 1);
  broker.restart();
  cloud->publish(numbered(2), false);
  EXPECT_TRUE(arrive({1, 2}, 30s)) << "arrived: " << testing::PrintToString(arrived());
  EXPECT_EQ(cloud->renewals(), 1);
}

}  // namespace
