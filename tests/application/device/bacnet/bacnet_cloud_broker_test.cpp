// Values put into the store of a configured remote BACnet device reach a
// mosquitto over TLS on loopback (started by the test with certificates made
// by openssl) through the real cloud publisher, endpoint and MQTT client:
// under the device's serial, between an MQTT and a Modbus device in the same
// payloads, and only when they changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/cloud_manager.h"
#include "application/cloud/cloud_startup.h"
#include "support/bacnet_device_entry.h"
#include "support/mqtt_recorder.h"
#include "support/remote_bacnet_device.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string telemetryTopic = "v1/gateway/telemetry";
const std::string attributeTopic = "v1/gateway/attributes";

json remoteDevice() {
  return deviceEntry("1234", "BAC-1", false,
                     {objectRef("Temp", "analog-input", 1, {85, 117, 111}, "0.5"),
                      objectRef("Fan", "binary-value", 1, {85}, "0.5")});
}

// The payloads of `topic` that carry the BACnet device, in arrival order.
std::vector<RecordedMessage> withRemoteDevice(const std::vector<RecordedMessage>& messages, const std::string& topic) {
  std::vector<RecordedMessage> found;
  for (const auto& m : messages)
    if (m.topic == topic && m.payload.find("\"BAC-1\"") != std::string::npos) found.push_back(m);
  return found;
}

auto arrived(const std::string& topic, size_t count) {
  return [topic, count](const std::vector<RecordedMessage>& m) { return withRemoteDevice(m, topic).size() >= count; };
}

TEST(BACnetCloudBroker, StoredValuesArriveUnderTheSerialInTheSamePayloadsAsTheOtherDevices) {
  // The endpoint offers its status on the system bus; keep it off any real one.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "bacnet-recorder");

  auto bacnet = loadRemoteDevice(remoteDevice());
  const int64_t received = 1622505600000;  // 2021-06-01T00:00:00Z
  ScriptedDevice counter("PC-1", {{"people_count", 3}}, nullptr, "1000");
  ScriptedDevice sensor("MB-1", {{"pm25", 1.5}}, {{"pm25_unit", "µg/m³"}}, "1000");
  CloudSettings settings{.token = "BACNET", .telemetryTopic = telemetryTopic, .attributeTopic = attributeTopic,
                         .cloudInstance = broker.uri()};
  CloudManager<VarloCloudMQTT> publisher(
      [settings] { return settings; },
      [&](const CloudSettings& s) {
        return createCloudEndpoint(s, store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
      },
      200ms, 10s);
  publisher.SetDevice(endpointDevices({&counter}, {bacnet.get()}, {&sensor}));
  publisher.Initialize();

  storeValues(*bacnet, "Temp", {{85, 21.5f}, {117, 62ul}, {111, static_cast<unsigned char>(0x50)}}, received);
  ASSERT_TRUE(recorder.waitFor(arrived(telemetryTopic, 1), 20s));
  ASSERT_TRUE(recorder.waitFor(arrived(attributeTopic, 1), 20s));
  // Only a change goes out again.
  storeValues(*bacnet, "Temp", {{85, 21.6f}}, received);
  storeValues(*bacnet, "Fan", {{85, 1ul}}, received);
  ASSERT_TRUE(recorder.waitFor(arrived(telemetryTopic, 2), 20s));
  std::this_thread::sleep_for(1s);
  publisher.waitForPendingPublishes();

  const auto telemetry = withRemoteDevice(recorder.messages(), telemetryTopic);
  const auto attributes = withRemoteDevice(recorder.messages(), attributeTopic);
  ASSERT_EQ(telemetry.size(), 2u);
  EXPECT_EQ(telemetry[0].payload,
            R"({"PC-1": [{"ts":1000,"values":{"people_count":3}}],)"
            R"("BAC-1":[{"ts":1622505600000,"values":{"Temp":21.5}}],)"
            R"("MB-1":[{"ts":1000,"values":{"pm25":1.5}}]})");
  EXPECT_EQ(telemetry[1].payload,
            R"({"PC-1": [{"ts":1000,"values":{"people_count":3}}],)"
            R"("BAC-1":[{"ts":1622505600000,"values":{"Fan":1}}],)"
            R"("MB-1":[{"ts":1000,"values":{"pm25":1.5}}]})");
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].payload,
            R"({"BAC-1": {"Temp_status_flags":"fault;out-of-service;","Temp_unit":"°C"},"MB-1":{"pm25_unit":"µg/m³"}})");
  for (const auto& m : {telemetry[0], telemetry[1], attributes[0]}) EXPECT_EQ(m.qos, 1);
}

}  // namespace
