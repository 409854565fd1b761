// The cloud endpoint against a mosquitto over TLS on loopback, started by the
// test with certificates it makes: topics, QoS and retained flags, the version
// attribute, the publish lock and its queue under concurrent publishes.
#include "application/cloud/varlo_cloud_mqtt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/cloud_manager.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/small_file_system.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"
#include "support/tls_broker.h"
#include "version.h"

// A client destroyed with a message in flight, or while it reconnects, leaks
// memory of the MQTT library's own now and then; the leak is the library's,
// so it is not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;
using Messages = std::vector<RecordedMessage>;

const std::string telemetryTopic = "v1/gateway/telemetry";
const std::string attributeTopic = "v1/gateway/attributes";

class CloudEndpoint : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The endpoint offers its status on the system bus; keep it off any real one.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  }

  std::unique_ptr<VarloCloudMQTT> endpoint(const std::string& token, const std::string& attributes = attributeTopic) {
    CloudSettings settings{.token = token, .telemetryTopic = telemetryTopic, .attributeTopic = attributes,
                           .cloudInstance = broker.uri()};
    return createCloudEndpoint(settings, store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
  }

  static auto countOn(const std::string& topic, std::size_t count) {
    return [topic, count](const Messages& messages) {
      return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(),
                                                    [&](const auto& m) { return m.topic == topic; })) >= count;
    };
  }

  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder{broker.uri(), broker.caFile(), "recorder"};
};

TEST_F(CloudEndpoint, VersionAfterConnectingThenPayloadsAtQos1Retained) {
  auto cloud = endpoint("TOKEN1");
  cloud->connect();
  ASSERT_TRUE(recorder.waitFor(countOn(VarloCloudMQTT::versionTopic, 1), 10s));
  RecordedMessage version = recorder.messages().at(0);
  EXPECT_EQ(version.payload, std::string(R"({"vazaVersion":")") + versionNumber + "-" + gitHash + "-" + buildDate + "\"}");
  EXPECT_EQ(version.qos, 0);

  EXPECT_TRUE(cloud->publish(R"({"S": [{"ts":1,"values":{"t":1}}]})", false));
  EXPECT_TRUE(cloud->publish(R"({"S": {"a":"x"}})", true));
  ASSERT_TRUE(recorder.waitFor(countOn(attributeTopic, 1), 10s));
  ASSERT_TRUE(recorder.waitFor(countOn(telemetryTopic, 1), 10s));
  for (const auto& m : recorder.messages()) {
    if (m.topic == telemetryTopic) {
      EXPECT_EQ(m.payload, R"({"S": [{"ts":1,"values":{"t":1}}]})");
    }
    if (m.topic == attributeTopic) {
      EXPECT_EQ(m.payload, R"({"S": {"a":"x"}})");
    }
    if (m.topic != VarloCloudMQTT::versionTopic) {
      EXPECT_EQ(m.qos, 1);
    }
  }

  std::map<std::string, RecordedMessage> retained;
  for (const auto& m : retainedMessages(broker.uri(), broker.caFile(), "late")) retained[m.topic] = m;
  EXPECT_TRUE(retained.count(telemetryTopic) && retained[telemetryTopic].retained);
  EXPECT_TRUE(retained.count(attributeTopic) && retained[attributeTopic].retained);
  EXPECT_FALSE(retained.count(VarloCloudMQTT::versionTopic));
}

TEST_F(CloudEndpoint, ConcurrentPublishesAreEachHandedOverOnce) {
  auto cloud = endpoint("TOKEN2");
  cloud->connect();
  ASSERT_TRUE(recorder.waitFor(countOn(VarloCloudMQTT::versionTopic, 1), 10s));

  constexpr int threads = 8;
  constexpr int perThread = 25;
  std::atomic<bool> go{false};
  std::atomic<int> queued{0};
  std::atomic<int> handedOver{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < threads; ++t) {
    publishers.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < perThread; ++i) {
        std::string payload = "{\"p\":" + std::to_string(t * perThread + i) + "}";
        // Queued payloads are handed over later, by the publish lock's holder.
        if (!cloud->publishTracked(payload, i % 2 == 1, [&](bool done) { handedOver += done; })) ++queued;
      }
    });
  }
  go = true;
  for (auto& publisher : publishers) publisher.join();
  EXPECT_EQ(cloud->queuedPayloads(), 0u);
  EXPECT_EQ(handedOver, threads * perThread);

  auto payloadsSeen = [](const Messages& messages) {
    std::multiset<std::string> seen;
    for (const auto& m : messages)
      if (m.topic != VarloCloudMQTT::versionTopic) seen.insert(m.payload);
    return seen;
  };
  ASSERT_TRUE(recorder.waitFor([&](const Messages& m) { return payloadsSeen(m).size() >= threads * perThread; }, 20s))
      << "queued: " << queued;
  std::this_thread::sleep_for(300ms);
  std::multiset<std::string> seen = payloadsSeen(recorder.messages());
  for (int n = 0; n < threads * perThread; ++n)
    EXPECT_EQ(seen.count("{\"p\":" + std::to_string(n) + "}"), 1u) << n;
  for (const auto& m : recorder.messages()) {
    if (m.topic == VarloCloudMQTT::versionTopic) continue;
    int n = nlohmann::json::parse(m.payload)["p"];
    EXPECT_EQ(m.topic, n % perThread % 2 == 1 ? attributeTopic : telemetryTopic) << n;
  }
}

TEST_F(CloudEndpoint, RefusedPublishLeavesTheLockFree) {
  // Not valid UTF-8: the library refuses it before anything is sent.
  auto cloud = endpoint("TOKEN3", "bad/\xff/topic");
  cloud->connect();
  EXPECT_FALSE(cloud->publish("{\"a\":1}", true));
  int refused = 0;
  EXPECT_FALSE(cloud->publishTracked("{\"a\":2}", true, [&](bool done) { refused += !done; }));
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(cloud->publish("{\"t\":1}", false));
  EXPECT_TRUE(cloud->publish("{\"t\":2}", false));
  ASSERT_TRUE(recorder.waitFor(countOn(telemetryTopic, 2), 10s));
}

TEST_F(CloudEndpoint, PublishesWhileTheBrokerIsAwayArriveAfterItReturns) {
  auto cloud = endpoint("TOKEN4");
  cloud->connect();
  ASSERT_TRUE(recorder.waitFor(countOn(VarloCloudMQTT::versionTopic, 1), 10s));
  broker.stop();
  for (int i = 0; i < 100 && cloud->isConnected(); ++i) std::this_thread::sleep_for(50ms);
  for (int n = 0; n < 20; ++n) {
    EXPECT_TRUE(cloud->publish("{\"n\":" + std::to_string(n) + "}", false));
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(500ms);
  broker.start();
  ASSERT_TRUE(recorder.waitFor(countOn(telemetryTopic, 20), 30s));
  // Every connection announces the version again.
  ASSERT_TRUE(recorder.waitFor(countOn(VarloCloudMQTT::versionTopic, 2), 10s));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A broker closes the connection for a PUBLISH on a topic it refuses, and the
// library would send it again at every reconnect: such a payload is never
// handed over, and what follows it arrives over the one connection.
TEST_F(CloudEndpoint, APayloadForARefusedTopicIsNotHandedOverAndTheLinkStaysUp) {
  const std::pair<const char*, const char*> cases[] = {{"REFUSED1", ""}, {"REFUSED2", "+"}, {"REFUSED3", "v1/#"}};
  std::size_t connected = 0;
  std::size_t telemetry = 0;
  for (const auto& [token, refusedTopic] : cases) {
    auto cloud = endpoint(token, refusedTopic);
    cloud->connect();
    ASSERT_TRUE(recorder.waitFor(countOn(VarloCloudMQTT::versionTopic, ++connected), 10s)) << token;
    EXPECT_FALSE(cloud->publish("{\"SER\": {\"a\":\"x\"}}", true)) << token;
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(cloud->publish("{\"n\":" + std::to_string(n) + "}", false)) << token;
    telemetry += 3;
    ASSERT_TRUE(recorder.waitFor(countOn(telemetryTopic, telemetry), 10s)) << token << "\n" << broker.log();
    EXPECT_TRUE(cloud->isConnected()) << token;
    EXPECT_EQ(broker.connections(token), 1u) << broker.log();
  }
}

// With its store full the library would take a payload all the same, lose it
// and crash on it once the broker is back: the endpoint refuses the payload
// before the hand-over, and takes payloads again once there is room. The
// store is a small tmpfs; no broker is needed, as the library keeps what it
// is handed while it cannot connect.
void refusesPayloadsWhileTheStoreIsFull() {
  TempDir dir;
  const std::string store = dir.file("store");
  SmallFileSystem small(store, "size=8m");
  ASSERT_TRUE(small.mounted());
  const std::string refused = "Cloud payloads refused: less than 4 MB free for the MQTT store in " + store + ";";
  const std::string resumed = "Cloud payloads accepted again: space for the MQTT store in " + store + " is back";
  testing::internal::CaptureStdout();
  {
    VarloCloudMQTT cloud(std::make_unique<VarloMQTTClient>("ssl://127.0.0.1:1", "full-store", store), telemetryTopic,
                         attributeTopic, "TOKEN5", {.minRetrySeconds = 1});
    cloud.connect();
    EXPECT_TRUE(cloud.publish("{\"n\":1}", false));
    fillUp(store + "/filler");
    EXPECT_FALSE(cloud.publish("{\"n\":2}", false));
    bool handedOver = true;
    EXPECT_FALSE(cloud.publishTracked("{\"n\":3}", true, [&](bool done) { handedOver = done; }));
    EXPECT_FALSE(handedOver);
    std::filesystem::remove(store + "/filler");
    EXPECT_TRUE(cloud.publish("{\"n\":4}", false));
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(occurrences(out, refused), 1u) << out;
  EXPECT_EQ(occurrences(out, resumed), 1u) << out;
}

// Left to the library's default, a connection lost as soon as it is made
// counts as a failed attempt at MQTT 3.1.1, and the library tries again at
// once speaking MQTT 3.1, which a broker may refuse (it did for about half of
// such losses here). Every connection must speak 3.1.1.
TEST_F(CloudEndpoint, EveryConnectionSpeaksMqtt311) {
  TcpRelay relay(broker.port());
  CloudSettings settings{.token = "TOKEN311", .telemetryTopic = telemetryTopic, .attributeTopic = attributeTopic,
                         .cloudInstance = "ssl://127.0.0.1:" + std::to_string(relay.port())};
  auto cloud = createCloudEndpoint(settings, store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
  cloud->connect();
  constexpr std::size_t losses = 5;
  for (std::size_t made = 1; made <= losses; ++made) {
    ASSERT_TRUE(eventually(
        20s, [&] { return broker.connections("TOKEN311") >= made && cloud->isConnected(); }, 1ms));
    relay.closeAll();
  }
  ASSERT_TRUE(eventually(20s, [&] { return broker.connections("TOKEN311") > losses && cloud->isConnected(); }));
  const std::vector<int> levels = broker.protocolLevels("TOKEN311");
  EXPECT_EQ(std::count(levels.begin(), levels.end(), 4), static_cast<long>(levels.size()))
      << testing::PrintToString(levels);
}

TEST(CloudEndpointStore, AFullStoreRefusesPayloadsUntilThereIsRoom) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  if (!inOwnMountNamespace(refusesPayloadsWhileTheStoreIsFull)) GTEST_SKIP() << "no mount namespaces here";
}

}  // namespace

// Choosing the trust store and the connect options needs no broker.
struct TrustStoreCase {
  const char* name;
  const char* address;
  bool defaultCloud;
};

class TrustStore : public testing::TestWithParam<TrustStoreCase> {};

TEST_P(TrustStore, FollowsTheBrokerDomain) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  TempDir store;
  CloudEndpointOptions options;
  options.serverPemFile = "/server.pem";
  options.onPremPemFile = "/onprem.pem";
  auto cloud = createCloudEndpoint({.token = "TOKEN", .telemetryTopic = "t", .attributeTopic = "a",
                                    .cloudInstance = GetParam().address},
                                   store.path(), options);
  EXPECT_EQ(cloud->trustStore(), GetParam().defaultCloud ? "/server.pem" : "/onprem.pem");
  const auto& opts = cloud->connectOptions();
  EXPECT_EQ(opts.get_user_name(), "TOKEN");
  EXPECT_FALSE(opts.is_clean_session());
  EXPECT_EQ(opts.get_keep_alive_interval(), std::chrono::seconds(60));
  EXPECT_EQ(opts.get_connect_timeout(), std::chrono::seconds(300));
  EXPECT_TRUE(opts.get_automatic_reconnect());
  EXPECT_EQ(opts.get_max_inflight(), 2000);
  EXPECT_EQ(opts.get_mqtt_version(), MQTTVERSION_3_1_1);
}

INSTANTIATE_TEST_SUITE_P(Addresses, TrustStore,
                         testing::Values(TrustStoreCase{"DefaultCloud", "ssl://mqtt.varlo.cloud:8883", true},
                                         TrustStoreCase{"Address", "ssl://203.0.113.2:8883", false},
                                         TrustStoreCase{"OtherDomain", "ssl://broker.example.com:8883", false}),
                         [](const testing::TestParamInfo<TrustStoreCase>& info) { return std::string(info.param.name); });

TEST(CloudEndpointCreation, RefusalsLeaveTheGatewayWithoutAnEndpoint) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  TempDir dir;
  dir.write("not-a-directory", "x");
  struct Case {
    std::string address;
    std::string store;
  };
  for (const Case& c : {Case{"nonsense://broker:8883", dir.path()}, Case{"ssl://127.0.0.1:8883", dir.file("not-a-directory/sub")}}) {
    ScriptedDevice logger("LOG", {{"t", 1}}, nullptr);
    CloudSettings settings{.token = "TOKEN", .telemetryTopic = "t", .attributeTopic = "a", .cloudInstance = c.address};
    CloudManager<VarloCloudMQTT> manager([settings] { return settings; },
                                         [&](const CloudSettings& s) { return createCloudEndpoint(s, c.store); },
                                         20ms, 20ms);
    manager.SetWirelessDevice({&logger});
    manager.Initialize();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(manager.getCloudDevice().empty()) << c.address << " " << c.store;
    EXPECT_EQ(logger.telemetryCalls, 0);
  }
}
