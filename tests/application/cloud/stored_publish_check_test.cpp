// A store left by a build that handed the MQTT library publishes on topics a
// broker refuses: made here by the library itself (VarloMQTTClient, the
// gateway's own creation options), then examined before a client restores
// it. The delivery test runs against a mosquitto over TLS on loopback.
#include "application/cloud/stored_publish_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/logged_temp_dir.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

// Now and then (3 to 18 times in 200 runs) the MQTT library leaks the memory
// of a message it restored and delivered: four allocations of its own, the
// topic among them, whatever the test waits for before the client goes. Its
// clients in the gateway live as long as the process; the leak is the
// library's, so it is not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

const std::string telemetryTopic = "v1/gateway/telemetry";

// Name -> content; none when the folder does not exist.
Files filesIn(const std::string& folder) {
  Files files;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    files[entry->path().filename()] = readFile(entry->path());
  return files;
}

class StoredPublishCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1); }

  LoggedTempDir logged;
  TempDir store;
};

// Publishes not yet sent (c-<n>.msg): only those on refused topics go, the
// others stay as they were, byte for byte.
TEST_F(StoredPublishCheck, DropsOnlyTheMessagesOnRefusedTopics) {
  const std::string uri = "ssl://127.0.0.1:1";
  {
    VarloMQTTClient client(uri, "STORED", store.path());
    const std::pair<std::string, int> published[] = {
        {telemetryTopic, 1}, {"", 1}, {telemetryTopic, 1}, {"v1/+/attributes", 1}, {"v1/devices/me/attributes", 0},
        {"a/#", 1}, {telemetryTopic, 1}};
    int n = 0;
    for (const auto& [topic, qos] : published) client.publish(topic, "{\"n\":" + std::to_string(++n) + "}", qos, true);
  }
  const std::string folder = clientStoreFolder(store.path(), uri, "STORED");
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  Files before = filesIn(folder);
  ASSERT_EQ(before.size(), 7u);

  EXPECT_EQ(dropUnpublishableStoredMessages(store.path(), uri, "STORED"), 3u);
  for (const char* dropped : {"c-2.msg", "c-4.msg", "c-6.msg"}) before.erase(dropped);
  EXPECT_EQ(filesIn(folder), before);
  EXPECT_EQ(logged.count("Dropped 1 stored cloud message(s) on topic \"\" from " + folder + ": it is empty"), 1)
      << logged.log();
  EXPECT_EQ(logged.count("on topic \"v1/+/attributes\""), 1) << logged.log();
  EXPECT_EQ(logged.count("on topic \"a/#\""), 1) << logged.log();

  // A second start finds nothing more to drop.
  EXPECT_EQ(dropUnpublishableStoredMessages(store.path(), uri, "STORED"), 0u);
  EXPECT_EQ(filesIn(folder), before);
}

// The store as the earlier endpoint left it: a publish on the empty topic
// sent (the broker closed the connection for it; s-<id>.msg) and telemetry
// buffered behind it. The endpoint made on that store delivers the telemetry,
// in order, over one connection.
TEST_F(StoredPublishCheck, TheEndpointOnAStoreWithARefusedPublishDeliversTheRestOverOneConnection) {
  TlsBroker broker;
  const std::string token = "RESTORED";
  {
    VarloMQTTClient client(broker.uri(), token, store.path());
    mqtt::connect_options options;
    options.set_clean_session(false);
    mqtt::ssl_options ssl;
    ssl.set_trust_store(broker.caFile());
    options.set_ssl(ssl);
    client.connect(options)->wait();
    client.publish("", "{\"SER\": {\"a\":\"x\"}}", 1, true);
    ASSERT_TRUE(eventually(10s, [&] { return !client.is_connected(); }));
    for (int n = 1; n <= 3; ++n) client.publish(telemetryTopic, "{\"n\":" + std::to_string(n) + "}", 1, true);
  }
  ASSERT_EQ(broker.connections(token), 1u) << broker.log();

  MqttRecorder recorder(broker.uri(), broker.caFile(), "recorder");
  CloudSettings settings{.token = token, .telemetryTopic = telemetryTopic, .attributeTopic = "v1/gateway/attributes",
                         .cloudInstance = broker.uri()};
  auto cloud = createCloudEndpoint(settings, store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
  cloud->connect();
  auto telemetry = [&] {
    std::vector<std::string> payloads;
    for (const auto& m : recorder.messages())
      if (m.topic == telemetryTopic) payloads.push_back(m.payload);
    return payloads;
  };
  ASSERT_TRUE(eventually(15s, [&] { return telemetry().size() >= 3; })) << broker.log();
  EXPECT_EQ(telemetry(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
  // The broker has acknowledged all of them: the library's store is empty.
  const std::string folder = clientStoreFolder(store.path(), broker.uri(), token);
  EXPECT_TRUE(eventually(10s, [&] { return filesIn(folder).empty(); }))
      << testing::PrintToString(filesIn(folder));
  EXPECT_TRUE(cloud->isConnected());
  EXPECT_EQ(broker.connections(token), 2u) << broker.log();
  EXPECT_EQ(logged.count("Dropped 1 stored cloud message(s) on topic \"\""), 1) << logged.log();
}

TEST(ClientStoreFolder, IsNamedAsTheLibraryNamesIt) {
  EXPECT_EQ(clientStoreFolder("/home/pi/bin/", "ssl://mqtt.varlo.cloud:8883", "TOKEN"),
            "/home/pi/bin/TOKEN-mqtt.varlo.cloud-8883");
  EXPECT_EQ(clientStoreFolder("/store", "ssl://203.0.113.2:8883", "T"), "/store/T-203.0.113.2-8883");
  EXPECT_EQ(clientStoreFolder("/store", "wss://h:443/mqtt", "T"), "/store/T-h-443");
}

}  // namespace
