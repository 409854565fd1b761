// People counters in the whole gateway: the sandbox (gateway, LAN and cloud
// namespaces, private bus, TLS cloud broker) with the gateway's own mosquitto
// on 127.0.0.1:50000 (TLS, trusted through settings/ca.crt) inside the
// gateway's namespace, fed with mosquitto_pub on its plain port 50001; the
// counts are read from what the cloud broker receives.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Used both in the gateway's settings and to pick the cloud messages that readings() parses.
constexpr const char* telemetryTopic = "v1/devices/me/telemetry";

json counter(const std::string& serial, const std::string& topic) {
  return {{"devicetype", "People Counter"}, {"serialnumber", serial}, {"topic", topic}};
}

json mainConfiguration(const json& mqttDevices, int forcePush) {
  return {{"tukoconfig",
           {{"deviceinstance", 389101}, {"name", "people e2e"}, {"location", "sandbox"}, {"description", "e2e"},
            {"pollrate", 10}, {"lifetime", 300}, {"database_revision", 1}, {"apdutimeout", 3000},
            {"apduretries", 3}, {"udpport", 47808}, {"forcepush", forcePush},
            {"cloudinstance", "ssl://203.0.113.2:8883"}, {"log_level", "notice"}, {"bbmdttl", 60},
            {"bbmdaddress", "0.0.0.0"}, {"bacnetDevices", json::array()}, {"mqttDevices", mqttDevices},
            {"gatewayDevice",
             {{"token", "people-e2e"}, {"telemetrytopic", telemetryTopic},
              {"attributetopic", "v1/devices/me/attributes"}}}}}};
}

// The ts field is in milliseconds, as the 15000 to 21000 bounds below expect for a 15 s force
// push.
struct Reading {
  long long ts;
  uint32_t count;
};

// Every "people_count" the cloud received for `serial`, in arrival order.
std::vector<Reading> readings(const Sandbox& box, const std::string& serial) {
  // Messages on other topics, text that is not JSON (parse is called without exceptions) and
  // payloads without this serial are skipped.
  std::vector<Reading> found;
  for (const auto& message : box.messages()) {
    if (message.topic != telemetryTopic) continue;
    json payload = json::parse(message.payload, nullptr, false);
    if (!payload.is_object() || !payload.contains(serial)) continue;
    // Only the first entry in the serial's array is taken; at() throws if ts, values or
    // people_count is missing.
    const json& entry = payload[serial].at(0);
    found.push_back({entry.at("ts").get<long long>(), entry.at("values").at("people_count").get<uint32_t>()});
  }
  return found;
}

// Returns the first reading received with this count, checking again every 200 ms until the
// timeout, or nullopt.
std::optional<Reading> waitForCount(const Sandbox& box, const std::string& serial, uint32_t count,
                                    Sandbox::Timeout timeout = 25s) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    for (const auto& reading : readings(box, serial)) {
      if (reading.count == count) return reading;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

class PeopleCounterE2e : public ::testing::Test {
 protected:
  // The local broker and the cloud subscriber are up before the gateway starts, so the gateway has
  // both brokers to reach.
  void start(const json& mqttDevices, int forcePush) {
    box.writeSettings("tuko.json", mainConfiguration(mqttDevices, forcePush));
    box.writeSettings("serial.json", json{{"serial_number", "GW-PEOPLE"}, {"model_number", "VAZA"}});
    box.startBroker();
    box.startLocalBroker();
    box.subscribe(telemetryTopic);
    box.startGateway();
  }

  // The broker's log goes on across its restarts, so the n-th subscription.
  void waitForSubscription(const std::string& serial, int nth = 1) {
    // Waits for the nth SUBSCRIBE from the gateway's client for this serial, counted over the
    // whole log.
    ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/local-broker/mosquitto.log",
                                      "Received SUBSCRIBE from varlo-" + serial + "$", 20s, nth))
        << box.localBrokerLog() << box.gatewayOutput();
  }

  void publish(const std::string& topic, const std::string& payload) {
    // Publishes at QoS 1 on the local broker's plain port 50001 from inside the gateway's
    // namespace.
    CommandResult result = box.exec(Sandbox::gateway, {"mosquitto_pub", "-h", "127.0.0.1", "-p", "50001", "-q", "1",
                                                       "-t", topic, "-m", payload});
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }

  void publishCount(const std::string& topic, uint32_t count) {
    // Only the Occupancy count is expected at the cloud: the test sends 11 and expects 11, not the
    // Entries value of 99.
    publish(topic, R"({"counts":[{"name":"Entries","count":99},{"name":"Occupancy","count":)" +
                       std::to_string(count) + "}]}");
  }

  Sandbox box;
};

TEST_F(PeopleCounterE2e, TwoCountersReachTheCloudUnderTheirSerialsAndUnchangedCountsWaitForTheForcePush) {
  SKIP_WITHOUT_SANDBOX();
  start(json::array({counter("PC-E2E-A", "door/a/live_counts"), counter("PC-E2E-B", "door/b/live_counts")}), 15);
  waitForSubscription("PC-E2E-A");
  waitForSubscription("PC-E2E-B");
  publishCount("door/a/live_counts", 11);
  publishCount("door/b/live_counts", 22);

  auto a = waitForCount(box, "PC-E2E-A", 11);
  auto b = waitForCount(box, "PC-E2E-B", 22);
  ASSERT_TRUE(a && b) << box.gatewayOutput();
  // Exactly one reading per counter so far.
  EXPECT_TRUE(readings(box, "PC-E2E-A").size() == 1 && readings(box, "PC-E2E-B").size() == 1);

  // The unchanged count skips the next 10-second pass and goes out again with
  // the first pass after 15 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       readings(box, "PC-E2E-A").size() < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(200ms);
  }
  auto againA = readings(box, "PC-E2E-A");
  ASSERT_EQ(againA.size(), 2u) << box.gatewayOutput();
  EXPECT_EQ(againA[1].count, 11u);
  // The pass 10 s after the first send is skipped (10 < 15), and the pass at 20 s sends, giving
  // 20000 ms within these bounds.
  EXPECT_GE(againA[1].ts - againA[0].ts, 15000);
  EXPECT_LE(againA[1].ts - againA[0].ts, 21000);
  EXPECT_TRUE(box.gatewayRunning());
}

TEST_F(PeopleCounterE2e, CountsStillArriveAfterMalformedMessagesAndALocalBrokerRestart) {
  SKIP_WITHOUT_SANDBOX();
  // A force push of 255 s keeps the count of 5 from being sent a second time during the test, so
  // one reading is expected.
  start(json::array({counter("PC-E2E-R", "hall/live_counts")}), 255);
  waitForSubscription("PC-E2E-R");
  // The four payloads are not JSON, have counts that is not an array, a count given as a string,
  // and a negative count.
  for (const char* payload : {"not json", "{\"counts\":7}", R"({"counts":[{"name":"Occupancy","count":"5"}]})",
                              R"({"counts":[{"name":"Occupancy","count":-5}]})"}) {
    publish("hall/live_counts", payload);
  }
  publishCount("hall/live_counts", 5);
  ASSERT_TRUE(waitForCount(box, "PC-E2E-R", 5)) << box.gatewayOutput();
  EXPECT_EQ(readings(box, "PC-E2E-R").size(), 1u);
  // Each of the four malformed messages is expected to be dropped and logged.
  EXPECT_GE(box.countOutput("People counter PC-E2E-R dropped a message"), 4);

  box.stop("local-broker");
  std::this_thread::sleep_for(1s);
  box.startLocalBroker();
  // The second SUBSCRIBE shows that the gateway subscribed again after the restart.
  waitForSubscription("PC-E2E-R", 2);
  publishCount("hall/live_counts", 6);
  ASSERT_TRUE(waitForCount(box, "PC-E2E-R", 6)) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

}  // namespace
