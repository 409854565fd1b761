// A full store keeps refusing the newest payloads after the endpoint makes
// its client again and after a restart, when the new client restores what
// the old one kept: a new client that counted from nothing would take more,
// and the library would drop its oldest stored message for each without a
// word. Against a TLS mosquitto on loopback that stands still (connected,
// acknowledging nothing, so the link is made again) until the end, with a
// store a test can fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/stored_publish_check.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

// A client destroyed with messages restored leaks memory of the MQTT
// library's own (link_watch_test.cpp); not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;

const std::string telemetryTopic = "v1/gateway/telemetry";
constexpr long capacity = 20;
const std::string refusedLine = "emergency Cloud payloads refused: the MQTT library holds " + std::to_string(capacity);

std::string numbered(long n) { return R"({"n":)" + std::to_string(n) + "}"; }

class StoreCount : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1); }

  // Made again once nothing is delivered for a second, and only once.
  std::unique_ptr<VarloCloudMQTT> endpoint() {
    CloudEndpointOptions options;
    options.onPremPemFile = broker.caFile();
    options.minRetrySeconds = 1;
    options.linkTimes = {.connectedQuiet = 1s, .quiet = 1s, .renewalGap = 1h, .longestRenewalGap = 1h};
    options.linkLookPeriod = 100ms;
    options.storeCapacity = capacity;
    CloudSettings settings{.token = "counted", .telemetryTopic = telemetryTopic,
                           .attributeTopic = "v1/gateway/attributes", .cloudInstance = broker.uri()};
    return createCloudEndpoint(settings, store.path(), options);
  }

  // The store's messages sent and not yet acknowledged.
  long sentFiles() const {
    long sent = 0;
    const std::string folder = clientStoreFolder(store.path(), broker.uri(), "counted");
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      sent += entry.path().filename().string().starts_with("s-") ? 1 : 0;
    return sent;
  }

  // How many of `first` to `last` the endpoint took.
  static long accepted(VarloCloudMQTT& cloud, long first, long last) {
    long taken = 0;
    for (long n = first; n <= last; ++n) taken += cloud.publish(numbered(n), false) ? 1 : 0;
    return taken;
  }

  static std::set<long> numbers(const std::vector<RecordedMessage>& messages) {
    std::set<long> found;
    for (const auto& m : messages)
      if (m.topic == telemetryTopic) found.insert(nlohmann::json::parse(m.payload).at("n").get<long>());
    return found;
  }

  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder{broker.uri(), broker.caFile(), "recorder"};
};

TEST_F(StoreCount, AFullStoreRefusesAfterARenewalAndARestart) {
  auto cloud = endpoint();
  cloud->connect();
  // The version attribute is stored too until it is sent: delivered first,
  // it takes no room of the payloads'.
  ASSERT_TRUE(recorder.waitFor(
      [](const auto& messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const auto& m) { return m.topic == VarloCloudMQTT::versionTopic; });
      },
      20s));
  broker.freeze();
  testing::internal::CaptureStdout();
  EXPECT_EQ(accepted(*cloud, 1, capacity), capacity);
  // While the library moves a message from queued to sent it removes the
  // one file before it writes the other, and the count dips by one for that
  // instant: the store may then take one more, which its headroom allows.
  // Asked once every message is sent, it must refuse.
  ASSERT_TRUE(eventually(10s, [&] { return sentFiles() == capacity; })) << sentFiles();
  EXPECT_EQ(accepted(*cloud, 101, 102), 0);

  ASSERT_TRUE(eventually(20s, [&] { return cloud->renewals() == 1; }));
  EXPECT_EQ(cloud->undeliveredPayloads(), capacity);
  EXPECT_EQ(accepted(*cloud, 201, 205), 0) << "after the renewal";

  cloud.reset();
  const std::string beforeRestart = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  cloud = endpoint();
  EXPECT_EQ(cloud->undeliveredPayloads(), capacity);
  EXPECT_EQ(accepted(*cloud, 301, 305), 0) << "after the restart";
  const std::string afterRestart = testing::internal::GetCapturedStdout();
  EXPECT_NE(beforeRestart.find(refusedLine), std::string::npos) << beforeRestart;
  EXPECT_NE(afterRestart.find(refusedLine), std::string::npos) << afterRestart;

  broker.restart();
  cloud->connect();
  std::set<long> wanted;
  for (long n = 1; n <= capacity; ++n) wanted.insert(n);
  EXPECT_TRUE(recorder.waitFor([&](const auto& messages) { return numbers(messages) == wanted; }, 30s))
      << "arrived: " << testing::PrintToString(numbers(recorder.messages()));
  // Delivered, the store has room again.
  EXPECT_TRUE(eventually(10s, [&] { return cloud->undeliveredPayloads() == 0; }));
  EXPECT_TRUE(cloud->publish(numbered(400), false));
  EXPECT_TRUE(recorder.waitFor([&](const auto& messages) { return numbers(messages).count(400) == 1; }, 10s));
  wanted.insert(400);
  EXPECT_EQ(numbers(recorder.messages()), wanted);
}

}  // namespace
