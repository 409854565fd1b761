// The cloud client's store against what is already on boards: a store the
// MQTT library's own file persistence wrote (publishes sent and not
// acknowledged, and queued ones) restores whole and in order, and a file
// that is not a regular one does not stop the client. Against a TLS
// mosquitto on loopback.
#include "application/cloud/message_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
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
