// The cloud client's store against what is already on boards: a store the
// MQTT library's own file persistence wrote (publishes sent and not
// acknowledged, and queued ones) restores whole and in order, the queued
// ones with the highest message ids the sent ones leave, and a file that is
// not a regular one does not stop the client. Against a TLS mosquitto on
// loopback.
#include "application/cloud/message_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <vector>

#include "application/cloud/stored_publish_check.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

// A client destroyed with messages in flight leaks memory of the MQTT
// library's own (link_watch_test.cpp); not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;

const std::string topic = "v1/gateway/telemetry";
constexpr int sent = 10;
constexpr int queued = 20;

mqtt::connect_options connectOptions(const TlsBroker& broker, int maxInflight) {
  mqtt::connect_options options;
  mqtt::ssl_options ssl;
  ssl.set_trust_store(broker.caFile());
  options.set_ssl(ssl);
  options.set_clean_session(false);
  options.set_max_inflight(maxInflight);
  return options;
}

// Each payload once, in the order of its first arrival: at QoS 1 a payload
// the frozen broker read from its socket as it was stopped arrives again
// when the new client sends it.
std::vector<std::string> telemetry(const std::vector<RecordedMessage>& messages) {
  std::vector<std::string> payloads;
  for (const auto& m : messages)
    if (m.topic == topic && std::find(payloads.begin(), payloads.end(), m.payload) == payloads.end())
      payloads.push_back(m.payload);
  return payloads;
}

TEST(MessageStore, RestoresAStoreTheLibraryWroteWholeAndInOrder) {
  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "recorder");
  {
    mqtt::create_options create;
    create.set_send_while_disconnected(true, true);
    mqtt::async_client library(broker.uri(), "RESTORED", create, store.path());
    library.connect(connectOptions(broker, sent))->wait();
    broker.freeze();
    for (int n = 1; n <= sent + queued; ++n) library.publish(topic, std::to_string(n), 1, false);
    const std::string folder = clientStoreFolder(store.path(), broker.uri(), "RESTORED");
    ASSERT_TRUE(eventually(10s, [&] {
      std::size_t inFlight = 0;
      for (int id = 1; id <= sent + queued; ++id)
        inFlight += access((folder + "/s-" + std::to_string(id) + ".msg").c_str(), F_OK) == 0 ? 1 : 0;
      return inFlight == sent;
    }));
  }
  broker.restart();

  VarloMQTTClient client(broker.uri(), "RESTORED", store.path());
  EXPECT_EQ(client.undelivered(), sent + queued);
  client.connect(connectOptions(broker, VarloMQTTClient::maxInflightMessages))->wait();
  std::vector<std::string> wanted;
  for (int n = 1; n <= sent + queued; ++n) wanted.push_back(std::to_string(n));
  EXPECT_TRUE(recorder.waitFor([&](const auto& messages) { return telemetry(messages).size() >= wanted.size(); }, 20s));
  EXPECT_EQ(telemetry(recorder.messages()), wanted);
  EXPECT_TRUE(eventually(10s, [&] { return client.undelivered() == 0; })) << client.undelivered();
  client.disconnect()->wait();
}

// Stores written in the library's layout (stored_publish_check.h): sent
// publishes with the given ids, payload "s<id>", and queued ones "c-1" on,
// payload "c<n>", each at the given QoS, numbered by the library just above
// the sent ones as it does.
struct RestoreCase {
  const char* name;
  std::vector<int> sentIds;
  std::vector<int> queuedQos;
  std::set<int> idsSent;  // what the broker receives from the client, the new publish included
  int newId;              // of a publish made before connecting
};

std::string int32Octets(std::int32_t value) {
  std::string octets(sizeof value, '\0');
  std::memcpy(octets.data(), &value, sizeof value);
  return octets;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void writeStore(const std::string& folder, const RestoreCase& store) {
  std::filesystem::create_directories(folder);
  for (const int id : store.sentIds) {
    const std::string payload = "s" + std::to_string(id);
    std::string packet = {'\x32', static_cast<char>(2 + topic.size() + 2 + payload.size()), 0,
                          static_cast<char>(topic.size())};
    packet += topic + static_cast<char>(id >> 8) + static_cast<char>(id & 0xff) + payload;
    writeFile(folder + "/s-" + std::to_string(id) + ".msg", packet);
  }
  const int firstQueuedId = store.sentIds.empty() ? 1 : store.sentIds.back() % 65535 + 1;
  for (std::size_t n = 1; n <= store.queuedQos.size(); ++n) {
    const int qos = store.queuedQos[n - 1];
    const std::string payload = "c" + std::to_string(n);
    const int id = qos == 0 ? 0 : firstQueuedId + static_cast<int>(n) - 1;
    writeFile(folder + "/c-" + std::to_string(n) + ".msg", int32Octets(3) + int32Octets(id) + topic + '\0' +
                                                              int32Octets(static_cast<std::int32_t>(payload.size())) +
                                                              payload + int32Octets(qos) + int32Octets(0));
  }
}

// The message ids of the PUBLISH packets the broker received from the
// client, by its log.
std::set<int> idsReceived(const TlsBroker& broker, const std::string& clientId) {
  const std::string log = broker.log();
  const std::regex received("Received PUBLISH from " + clientId + R"( \(d\d, q[12], r\d, m(\d+),)");
  std::set<int> ids;
  for (std::sregex_iterator match(log.begin(), log.end(), received), end; match != end; ++match)
    ids.insert(std::stoi((*match)[1]));
  return ids;
}

// The library looks for a new publish's id from 1 up, each id against every
// queued command of the process: ids left to the queued ones as the library
// numbered them cost a scan of the queue each.
class RestoredIds : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestoredIds, QueuedPublishesTakeTheHighestFreeIdsAndGoOutOnceInOrder) {
  const RestoreCase& store = GetParam();
  TlsBroker broker;
  TempDir directory;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "recorder");
  const std::string folder = clientStoreFolder(directory.path(), broker.uri(), "RESTORED");
  writeStore(folder, store);
  const auto onDisk = [&] {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      files.insert(entry.path().filename().string() + ":" + std::string(std::istreambuf_iterator<char>(file), {}));
    }
    return files;
  };
  const std::set<std::string> written = onDisk();

  VarloMQTTClient client(broker.uri(), "RESTORED", directory.path());
  EXPECT_EQ(client.publishCounted(topic, "new", 1, false)->get_message_id(), store.newId);
  // The queued files keep the ids the library gave them.
  const std::set<std::string> restored = onDisk();
  EXPECT_TRUE(std::includes(restored.begin(), restored.end(), written.begin(), written.end()));
  client.connect(connectOptions(broker, VarloMQTTClient::maxInflightMessages))->wait();

  std::vector<std::string> queuedInOrder;
  std::set<std::string> wanted = {"new"};
  for (const int id : store.sentIds) wanted.insert("s" + std::to_string(id));
  // A QoS 2 publish is delivered after its handshake: one behind it may
  // overtake it.
  for (std::size_t n = 1; n <= store.queuedQos.size(); ++n) {
    wanted.insert("c" + std::to_string(n));
    if (store.queuedQos[n - 1] < 2) queuedInOrder.push_back("c" + std::to_string(n));
  }
  queuedInOrder.push_back("new");
  EXPECT_TRUE(recorder.waitFor([&](const auto& messages) { return telemetry(messages).size() >= wanted.size(); }, 20s));
  EXPECT_TRUE(eventually(10s, [&] { return client.undelivered() == 0; })) << client.undelivered();
  const std::vector<RecordedMessage> messages = recorder.messages();
  std::vector<std::string> queuedArrived;
  std::size_t arrivals = 0;
  for (const auto& m : messages) {
    if (m.topic != topic) continue;
    ++arrivals;
    if (!m.payload.starts_with("s") && m.qos < 2) queuedArrived.push_back(m.payload);
  }
  const std::vector<std::string> payloads = telemetry(messages);
  EXPECT_EQ(std::set<std::string>(payloads.begin(), payloads.end()), wanted);
  EXPECT_EQ(arrivals, wanted.size());
  EXPECT_EQ(queuedArrived, queuedInOrder);
  EXPECT_EQ(idsReceived(broker, "RESTORED"), store.idsSent);
  client.disconnect()->wait();
}

std::set<int> idRange(int first, int last) {
  std::set<int> ids;
  for (int id = first; id <= last; ++id) ids.insert(id);
  return ids;
}

std::set<int> joined(std::initializer_list<std::set<int>> parts) {
  std::set<int> all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    MessageStore, RestoredIds,
    testing::Values(
        RestoreCase{"NoGapAfterTheSentOnes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<int>(20, 1),
                    joined({idRange(1, 11), idRange(65516, 65535)}), 11},
        RestoreCase{"SentIdsWrappedPastTheLast", {65533, 65535, 1, 2}, {1, 1, 1, 2},
                    joined({{65533, 65535, 1, 2, 3}, {65530, 65531, 65532, 65534}}), 3},
        // The id a QoS 0 publish was given is left free.
        RestoreCase{"QueuedAtQos0KeepNoId", {1}, {1, 0, 1}, {1, 2, 65533, 65535}, 2},
        RestoreCase{"NothingSent", {}, {1, 1}, {1, 65534, 65535}, 1}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// Opening a FIFO waits for a writer: the client would never be made.
TEST(MessageStore, SkipsAFileThatIsNotARegularOne) {
  TempDir store;
  const std::string uri = "ssl://127.0.0.1:1";
  const std::string folder = clientStoreFolder(store.path(), uri, "FIFO");
  std::filesystem::create_directories(folder);
  ASSERT_EQ(mkfifo((folder + "/c-1.msg").c_str(), 0600), 0);
  auto made = std::make_shared<std::promise<long>>();
  auto result = made->get_future();
  std::thread([made, uri, directory = store.path()] {
    long held = 0;
    {
      VarloMQTTClient client(uri, "FIFO", directory);
      client.publishCounted(topic, "after", 1, false);
      held = client.undelivered();
    }
    made->set_value(held);
  }).detach();
  if (result.wait_for(10s) != std::future_status::ready) {
    std::cerr << "the client was not made within 10 s\n";
    std::_Exit(1);
  }
  EXPECT_EQ(result.get(), 1);
}

}  // namespace
