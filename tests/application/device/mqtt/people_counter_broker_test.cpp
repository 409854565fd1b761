// People counters made by the "mqttDevices" loader against a real mosquitto
// over TLS on 127.0.0.1 (started by each test, certificates made by openssl),
// fed with mosquitto_pub.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "application/device/mqtt/mqtt_device_loader.h"
#include "application/device/mqtt/people_counter.h"
#include "application/device/settings_document.h"
#include "support/tls_broker.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds a live_counts payload with a single "Occupancy" element holding the given count.
std::string occupancy(uint32_t count) {
  return R"({"counts":[{"name":"Occupancy","count":)" + std::to_string(count) + "}]}";
}

// The minimal loader entry for a people counter; other device types use the same "devicetype" key.
json counterEntry(const std::string& serial, const std::string& topic) {
  return {{"devicetype", "People Counter"}, {"serialnumber", serial}, {"topic", topic}};
}

// The loader hands out raw device and client pointers through its callback; the fixture owns them
// from then on.
class PeopleCounterBrokerTest : public ::testing::Test {
 protected:
  ~PeopleCounterBrokerTest() override {
    // Threads end before their clients go.
    for (auto* device : devices) delete device;
    for (auto* client : clients) {
      try {
        // Disconnect waits at most 2 s, and any exception is swallowed so that one failing client
        // does not stop the rest from being deleted.
        if (client->is_connected()) client->disconnect()->wait_for(2s);
      } catch (const std::exception&) {
      }
      delete client;
    }
  }

  // By default an unchanged count is never offered again.
  void load(const json& entries, uint32_t forcePush = 0xFFFFFFFF) {
    // Each load builds its LocalBroker from the test broker's URI, CA file and persistence
    // directory.
    LocalBroker local{broker.uri(), broker.caFile(), broker.persistenceDirectory()};
    // The callback runs per device as it is loaded. Because of this, devices created before a
    // failing entry are still recorded, and freed by the destructor.
    loadMQTTDevices(entries, forcePush, local, [this](MQTTDevice* device, VarloMQTTClient* client) {
      devices.push_back(device);
      clients.push_back(client);
    });
  }

  // at() throws if fewer devices were loaded than the index asks for.
  Idevice& device(size_t i) { return *devices.at(i); }

  // Publishes until the count arrives: a counter that is still (re)connecting
  // or subscribing misses what is published meanwhile. Returns the last
  // telemetry seen.
  json publishUntilCounted(size_t i, const std::string& topic, uint32_t count, std::chrono::seconds timeout = 20s) {
    // GetTeleMetryData empties what it returns, so the last non-null result is kept. On timeout it
    // is returned, which puts the stale count in the failure message.
    json last;
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      // Each round publishes once, then polls ten times at 50 ms, about 0.5 s per publish.
      broker.publish(topic, occupancy(count));
      for (int poll = 0; poll < 10; ++poll) {
        json data = device(i).GetTeleMetryData();
        if (!data.is_null()) last = data;
        if (last == json{{"people_count", count}}) return last;
        std::this_thread::sleep_for(50ms);
      }
    }
    return last;
  }

  // Polls every 20 ms and returns a null json if nothing arrives before the timeout.
  json waitForTelemetry(size_t i, std::chrono::milliseconds timeout = 5s) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
      json data = device(i).GetTeleMetryData();
      if (!data.is_null()) return data;
      std::this_thread::sleep_for(20ms);
    }
    return nullptr;
  }

  // The broker is not started at construction, so each test chooses when it runs. Without
  // persistence, no session survives a restart.
  TlsBroker broker{{.startNow = false, .persistence = false}};
  std::vector<MQTTDevice*> devices;
  std::vector<VarloMQTTClient*> clients;
};

TEST_F(PeopleCounterBrokerTest, TwoCountersEachTakeTheirOwnCountsUnderTheirOwnClientId) {
  broker.start();
  // The Thermometer entry is skipped rather than rejected, even with a numeric serial number, so
  // only the two counters are created.
  load(json::array({counterEntry("PC-A", "site/a/live_counts"),
                    {{"devicetype", "Thermometer"}, {"serialnumber", 7}},
                    counterEntry("PC-B", "site/b/live_counts")}));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(device(0).GetSerialNumber(), "PC-A");
  EXPECT_EQ(device(1).GetSerialNumber(), "PC-B");

  EXPECT_EQ(publishUntilCounted(0, "site/a/live_counts", 12), json({{"people_count", 12}}));
  EXPECT_EQ(publishUntilCounted(1, "site/b/live_counts", 30), json({{"people_count", 30}}));
  // Count 12 was already collected and has not changed, so nothing more is due.
  EXPECT_TRUE(device(0).GetTeleMetryData().is_null());

  // Both stay connected side by side: later counts still reach each of them.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(broker.publish("site/a/live_counts", occupancy(13)));
  ASSERT_TRUE(broker.publish("site/b/live_counts", occupancy(31)));
  EXPECT_EQ(waitForTelemetry(0), json({{"people_count", 13}}));
  EXPECT_EQ(waitForTelemetry(1), json({{"people_count", 31}}));
  // Each count is handed out once.
  EXPECT_TRUE(device(1).GetTeleMetryData().is_null());

  std::string log = broker.log();
  // Each counter connects under the client id "varlo-" plus its serial. The absence of "already
  // connected" shows that the two ids did not displace each other.
  EXPECT_NE(log.find(" as varlo-PC-A "), std::string::npos) << log;
  EXPECT_NE(log.find(" as varlo-PC-B "), std::string::npos) << log;
  EXPECT_EQ(log.find("already connected"), std::string::npos) << log;
}

// The interval is the loader's; time is stepped by hand.
TEST_F(PeopleCounterBrokerTest, UnchangedCountIsOfferedAgainAfterTheForcePushInterval) {
  broker.start();
  // 60 is the force-push interval, in seconds, that the loader gives the counter.
  load(json::array({counterEntry("PC-F", "f/live_counts")}), 60);
  // The time point is held in a shared_ptr so the clock lambda and the test step the same value.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point() + 1h);
  // The dynamic_cast throws std::bad_cast if the loader made something other than a PeopleCounter.
  dynamic_cast<PeopleCounter&>(device(0)).setClock([now] { return *now; });
  ASSERT_EQ(publishUntilCounted(0, "f/live_counts", 4), json({{"people_count", 4}}));
  // Republishing the same count is no change, so only the interval can make it due again.
  ASSERT_TRUE(broker.publish("f/live_counts", occupancy(4)));
  *now += 60s;
  // The wait lets the republished message arrive. At exactly 60 s the count is still not due, and
  // it becomes due only 1 ms later.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(device(0).GetTeleMetryData().is_null());
  *now += 1ms;
  EXPECT_EQ(device(0).GetTeleMetryData(), json({{"people_count", 4}}));
}

TEST_F(PeopleCounterBrokerTest, CounterStartedBeforeTheBrokerConnectsOnceItRuns) {
  // Loaded while nothing listens, so the counter's first connection attempts fail for 1.5 s before
  // the broker starts.
  load(json::array({counterEntry("PC-LATE", "late/live_counts")}));
  std::this_thread::sleep_for(1500ms);
  broker.start();
  EXPECT_EQ(publishUntilCounted(0, "late/live_counts", 8), json({{"people_count", 8}}));
}

// The broker keeps no sessions, so after its restart only a counter that
// subscribes again receives anything.
TEST_F(PeopleCounterBrokerTest, CountsPublishedAfterABrokerRestartArrive) {
  broker.start();
  load(json::array({counterEntry("PC-R", "r/live_counts")}));
  ASSERT_EQ(publishUntilCounted(0, "r/live_counts", 1), json({{"people_count", 1}}));
  // Two kinds of outage are covered: a stop followed by a start after a pause, and an immediate
  // restart.
  broker.stop();
  std::this_thread::sleep_for(500ms);
  broker.start();
  EXPECT_EQ(publishUntilCounted(0, "r/live_counts", 2), json({{"people_count", 2}}));
  broker.restart();
  EXPECT_EQ(publishUntilCounted(0, "r/live_counts", 3), json({{"people_count", 3}}));
}

TEST_F(PeopleCounterBrokerTest, MalformedMessagesLeaveTheCounterWorking) {
  broker.start();
  load(json::array({counterEntry("PC-M", "m/live_counts")}));
  ASSERT_EQ(publishUntilCounted(0, "m/live_counts", 20), json({{"people_count", 20}}));
  // These payloads cover empty text, non-JSON, truncated JSON, a non-array "counts", a string
  // count, a negative count and invalid UTF-8; each publish itself must succeed.
  for (const char* payload : {"", "not json", "[1,2", R"({"counts":"Occupancy"})",
                              R"({"counts":[{"name":"Occupancy","count":"21"}]})",
                              R"({"counts":[{"name":"Occupancy","count":-1}]})", "\xff\xfe"}) {
    ASSERT_TRUE(broker.publish("m/live_counts", payload)) << payload;
  }
  ASSERT_TRUE(broker.publish("m/live_counts", occupancy(22)));
  // Count 22 arrives exactly once, so the counter kept its subscription through the bad messages.
  EXPECT_EQ(waitForTelemetry(0), json({{"people_count", 22}}));
  EXPECT_TRUE(device(0).GetTeleMetryData().is_null());
}

TEST_F(PeopleCounterBrokerTest, MalformedEntryEndsTheLoadingWithAClearMessage) {
  struct Case {
    json entries;
    const char* message;
  };
  // Errors from nlohmann::json carry the prefix "Invalid Type: " followed by the library's own
  // message. The serial number is type-checked here, for a people counter, but was not for the
  // Thermometer earlier.
  const Case cases[] = {
      {json::object(), "Invalid Type: [json.exception.type_error.302] type must be array, but is object"},
      {json::array({5}), "Invalid Type: [json.exception.type_error.304] cannot use at() with number"},
      {json::array({{{"serialnumber", "S"}, {"topic", "t"}}}),
       "Invalid Type: [json.exception.out_of_range.403] key 'devicetype' not found"},
      {json::array({{{"devicetype", 1}}}), "Invalid Type: [json.exception.type_error.302] type must be string, but is number"},
      {json::array({{{"devicetype", "People Counter"}, {"serialnumber", 12}, {"topic", "t"}}}),
       "Invalid Type: [json.exception.type_error.302] type must be string, but is number"},
      {json::array({{{"devicetype", "People Counter"}, {"serialnumber", "S"}}}),
       "Invalid Type: [json.exception.out_of_range.403] key 'topic' not found"},
      {json::array({counterEntry("S", "")}), "Invalid Topic: people counter S has an empty \"topic\""},
  };
  for (const auto& c : cases) {
    try {
      load(c.entries);
      ADD_FAILURE() << "no error for " << c.entries;
    } catch (const LoaderError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.entries;
    }
  }
  // No case creates a device, and a null entry list loads nothing without an error.
  EXPECT_TRUE(devices.empty());
  EXPECT_NO_THROW(load(nullptr));
  EXPECT_TRUE(devices.empty());
}

TEST_F(PeopleCounterBrokerTest, CountersBeforeAMalformedEntryStayRunning) {
  broker.start();
  // The second entry is an array, not an object. The exception comes after PC-1 has already been
  // handed to the callback.
  EXPECT_THROW(load(json::array({counterEntry("PC-1", "one/live_counts"), json::array()})), LoaderError);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(publishUntilCounted(0, "one/live_counts", 5), json({{"people_count", 5}}));
}

TEST_F(PeopleCounterBrokerTest, UnusablePersistenceDirectoryIsALoaderError) {
  TempDir dir;
  dir.write("file", "");
  // A directory cannot be created beneath a regular file, so the loader must throw before any
  // device reaches the callback.
  LocalBroker local{broker.uri(), broker.caFile(), dir.file("file") + "/under-a-file"};
  EXPECT_THROW(loadMQTTDevices(json::array({counterEntry("PC-P", "p/live_counts")}), 60, local,
                               [](MQTTDevice* device, VarloMQTTClient*) { FAIL() << device; }),
               LoaderError);
}

}  // namespace
