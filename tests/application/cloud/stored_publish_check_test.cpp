// A store left by a build that handed the MQTT library publishes on topics a
// broker refuses: made here by the library itself (VarloMQTTClient, the
// gateway's own creation options), then examined before a client restores
// it. The delivery test runs against a mosquitto over TLS on loopback.
#include "application/cloud/stored_publish_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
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

// The names in the folder, without reading anything (a FIFO would wait).
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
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

// A stored PUBLISH packet (s-<id>.msg) of QoS 1 on `topic`.
std::string sentPublish(const std::string& topic, uint16_t id, const std::string& payload) {
  std::string variable;
  variable += static_cast<char>(topic.size() >> 8);
  variable += static_cast<char>(topic.size() & 0xFF);
  variable += topic;
  variable += static_cast<char>(id >> 8);
  variable += static_cast<char>(id & 0xFF);
  variable += payload;
  std::string packet(1, '\x32');
  for (std::size_t left = variable.size();;) {
    const auto digit = static_cast<char>(left & 0x7F);
    left >>= 7;
    packet += static_cast<char>(digit | (left != 0 ? 0x80 : 0));
    if (left == 0) break;
  }
  return packet + variable;
}

// The check reads the head of a message first: a topic longer than that head,
// refused only by what comes at its end, is found all the same, in a
// publish not yet sent and in one sent; as long a usable topic stays.
TEST_F(StoredPublishCheck, ARefusedTopicLongerThanTheHeadReadFirstIsFound) {
  const std::string uri = "ssl://127.0.0.1:1";
  const std::string levels = "v1/" + std::string(600, 'a');
  const std::string refused = levels + "/#", usable = levels + "/telemetry";
  {
    VarloMQTTClient client(uri, "STORED", store.path());
    client.publish(refused, "{\"n\":1}", 1, true);
    client.publish(usable, "{\"n\":2}", 1, true);
  }
  const std::string folder = clientStoreFolder(store.path(), uri, "STORED");
  std::ofstream(folder + "/s-7.msg", std::ios::binary) << sentPublish(refused, 7, "{\"n\":3}");
  std::ofstream(folder + "/s-8.msg", std::ios::binary) << sentPublish(usable, 8, "{\"n\":4}");
  ASSERT_EQ(namesIn(folder), (std::set<std::string>{"c-1.msg", "c-2.msg", "s-7.msg", "s-8.msg"}));

  EXPECT_EQ(dropUnpublishableStoredMessages(store.path(), uri, "STORED"), 2u);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"c-2.msg", "s-8.msg"}));
  EXPECT_EQ(logged.count("Dropped 2 stored cloud message(s) on topic \"v1/aaa"), 1) << logged.log();
  EXPECT_EQ(logged.count("(" + std::to_string(refused.size()) + " octets) from " + folder +
                         ": it holds the wildcard '#'"),
            1)
      << logged.log();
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

// What someone else put in the store under a message's name. A FIFO opened
// for reading waits for a writer, so the start of the gateway would wait for
// ever; a link would have the check read, and drop, what lies elsewhere.
struct OddEntryCase {
  const char* name;
  // Makes `entry`; `outside` is a folder beside the store for what it needs.
  std::function<void(const std::string& entry, const std::string& outside, const std::string& refused)> make;
};

class OddEntryInTheStore : public StoredPublishCheck, public testing::WithParamInterface<OddEntryCase> {};

// Lets a check blocked in opening the FIFO `path` for reading go on.
void releaseReaderOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

TEST_P(OddEntryInTheStore, IsLeftAloneWithAWarningAndTheRestIsChecked) {
  const std::string uri = "ssl://127.0.0.1:1";
  {
    VarloMQTTClient client(uri, "STORED", store.path());
    client.publish(telemetryTopic, "{\"n\":1}", 1, true);
    client.publish("", "{\"n\":2}", 1, true);
  }
  const std::string folder = clientStoreFolder(store.path(), uri, "STORED");
  const std::string entry = folder + "/c-9.msg";
  TempDir outside;
  GetParam().make(entry, outside.path(), readFile(folder + "/c-2.msg"));
  const Files outsideBefore = filesIn(outside.path());

  auto check =
      std::async(std::launch::async, [&] { return dropUnpublishableStoredMessages(store.path(), uri, "STORED"); });
  if (check.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the check still runs after 10 s";
    while (check.wait_for(50ms) != std::future_status::ready) releaseReaderOf(entry);
  }
  EXPECT_EQ(check.get(), 1u);
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"c-1.msg", "c-9.msg"}));
  EXPECT_EQ(filesIn(outside.path()), outsideBefore);
  EXPECT_EQ(logged.count(" warning Stored cloud message " + entry + " "), 1) << logged.log();
  EXPECT_EQ(logged.count(entry), 1) << logged.log();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OddEntryInTheStore,
    testing::Values(
        OddEntryCase{"Fifo", [](const std::string& entry, const std::string&,
                                const std::string&) { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }},
        OddEntryCase{"Directory",
                     [](const std::string& entry, const std::string&, const std::string&) {
                       ASSERT_TRUE(std::filesystem::create_directory(entry));
                     }},
        OddEntryCase{"LinkToARefusedMessage",
                     [](const std::string& entry, const std::string& outside, const std::string& refused) {
                       const std::string target = outside + "/c-2.msg";
                       std::ofstream(target, std::ios::binary) << refused;
                       std::filesystem::create_symlink(target, entry);
                     }}),
    [](const testing::TestParamInfo<OddEntryCase>& info) { return std::string(info.param.name); });

TEST(ClientStoreFolder, IsNamedAsTheLibraryNamesIt) {
  EXPECT_EQ(clientStoreFolder("/home/pi/bin/", "ssl://mqtt.varlo.cloud:8883", "TOKEN"),
            "/home/pi/bin/TOKEN-mqtt.varlo.cloud-8883");
  EXPECT_EQ(clientStoreFolder("/store", "ssl://203.0.113.2:8883", "T"), "/store/T-203.0.113.2-8883");
  EXPECT_EQ(clientStoreFolder("/store", "wss://h:443/mqtt", "T"), "/store/T-h-443");
}

}  // namespace
