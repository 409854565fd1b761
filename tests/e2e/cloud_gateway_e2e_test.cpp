// The gateway's cloud connection, end to end: the sandbox (gateway, LAN and
// cloud namespaces, private system bus, cloud broker over TLS at
// 203.0.113.2:8883) and the built vaza with an access token in its main
// configuration; where readings matter, a simulated Modbus particle counter
// (tests/modbus_sim) in the LAN namespace.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/modbus_sandbox.h"
#include "support/sandbox.h"
#include "support/status_listener.h"
#include "support/temp_dir.h"
#include "version.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

const std::string versionTopic = "^v1/devices/me/attributes$";
const std::string brokerLogName = "/broker/mosquitto.log";

json mainConfiguration() {
  return {{"tukoconfig",
           {{"deviceinstance", 260001},
            {"name", "vaza-e2e"},
            {"location", "lab"},
            {"description", "cloud end to end"},
            {"pollrate", 10},
            {"lifetime", 300},
            {"database_revision", 1},
            {"apdutimeout", 3000},
            {"apduretries", 3},
            {"udpport", 47808},
            {"forcepush", 60},
            {"cloudinstance", "ssl://203.0.113.2:8883"},
            {"log_level", "debug"},
            {"bbmdttl", 0},
            {"bbmdaddress", ""},
            {"bacnetDevices", json::array()},
            {"mqttDevices", json::array()},
            {"gatewayDevice",
             {{"token", "E2ETOKEN"},
              {"telemetrytopic", "v1/gateway/telemetry"},
              {"attributetopic", "v1/gateway/attributes"}}}}}};
}

std::string expectedVersion() {
  return json{{"vazaVersion", std::string(versionNumber) + "-" + gitHash + "-" + buildDate}}.dump();
}

int connectionsFrom(const Sandbox& box, const std::string& sourceRegex) {
  return Sandbox::countLines(box.stateDir() + brokerLogName, "New connection from " + sourceRegex + " on port 8883");
}

TEST(CloudGatewayE2e, VersionAtEachConnectionFromTheConfiguredInterface) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.startBroker();
  box.subscribe();
  box.writeSettings("tuko.json", mainConfiguration());
  box.writeSettings("mqtt.config", std::string("cloud0\n"));
  box.startGateway();

  auto versions = box.waitForMessages(versionTopic, 1);
  ASSERT_EQ(versions.size(), 1u) << box.gatewayOutput();
  EXPECT_EQ(versions[0].payload, expectedVersion());
  EXPECT_EQ(versions[0].qos, 0);
  EXPECT_FALSE(versions[0].retained);
  EXPECT_EQ(connectionsFrom(box, R"(203\.0\.113\.1:8883)"), 1) << box.brokerLog();

  // Without the interface file the connection is left to the routing table.
  box.stopGateway();
  std::remove((box.settingsDir() + "/mqtt.config").c_str());
  box.startGateway();
  ASSERT_EQ(box.waitForMessages(versionTopic, 2).size(), 2u) << box.gatewayOutput();
  EXPECT_EQ(connectionsFrom(box, R"(203\.0\.113\.1:\d+)"), 2) << box.brokerLog();
  EXPECT_EQ(connectionsFrom(box, R"(203\.0\.113\.1:8883)"), 1) << box.brokerLog();
}

TEST(CloudGatewayE2e, StatusSignalAndVersionFollowTheBroker) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.startBroker();
  box.subscribe();
  box.writeSettings("tuko.json", mainConfiguration());
  StatusListener status(box.dbusAddress());
  box.startGateway();
  ASSERT_TRUE(status.waitForCount(1, 15s)) << box.gatewayOutput();

  box.stopBroker();
  ASSERT_TRUE(status.waitForCount(2, 15s)) << box.gatewayOutput();
  box.startBroker();
  box.subscribe();
  // The gateway retries after 1 to 60 s, chosen at random at start-up.
  ASSERT_TRUE(status.waitForCount(3, 75s)) << box.gatewayOutput();
  EXPECT_EQ(status.seen(), (std::vector<bool>{true, false, true}));
  EXPECT_GE(box.waitForMessages(versionTopic, 2, 10s).size(), 2u);
}

// A broker closes the connection for a PUBLISH on a topic it refuses: with
// such an attribute topic the gateway sends no attributes, and its telemetry
// keeps arriving over the one connection it made.
struct AttributeTopicCase {
  const char* name;
  std::optional<std::string> attributeTopic;  // nothing: no "attributetopic" key
};

class CloudGatewayAttributeTopicE2e : public testing::TestWithParam<AttributeTopicCase> {};

TEST_P(CloudGatewayAttributeTopicE2e, TelemetryArrivesOverOneConnectionWithoutAttributes) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  // A new record every second, with a status word the gateway sends as an
  // attribute ("Sensor Error"): a telemetry and an attribute payload each pass.
  auto sensor = sensorWithARecordASecond(box, "198.51.100.10", "QVN-TOPIC", "998,0", dir.file("sensor.log"));
  json settings = cloudSettings();
  json& gatewayDevice = settings["tukoconfig"]["gatewayDevice"];
  if (GetParam().attributeTopic) {
    gatewayDevice["attributetopic"] = *GetParam().attributeTopic;
  } else {
    gatewayDevice.erase("attributetopic");
  }
  box.writeSettings("tuko.json", settings);
  box.startBroker();
  box.subscribe();
  box.startGateway();

  // Three passes, each with an attribute payload the gateway must not send.
  const bool arrived =
      eventually(60s, [&] { return receivedValues(box, cloudTelemetryTopic, "QVN-TOPIC", "pm25").size() >= 3; });
  ASSERT_TRUE(arrived) << box.gatewayOutput() << box.brokerLog();
  EXPECT_EQ(connectionsFrom(box, R"(203\.0\.113\.1:\d+)"), 1) << box.brokerLog();
  for (const auto& message : box.messages())
    EXPECT_TRUE(message.topic == cloudTelemetryTopic || message.payload == expectedVersion())
        << message.topic << " " << message.payload;
  EXPECT_EQ(box.countOutput(R"(Setting "gatewayDevice"/"attributetopic" .* cannot be published to: .*; attributes are )"
                            R"(not published to the cloud, telemetry is)"),
            1)
      << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

INSTANTIATE_TEST_SUITE_P(
    RefusedTopics, CloudGatewayAttributeTopicE2e,
    testing::Values(AttributeTopicCase{"Missing", std::nullopt}, AttributeTopicCase{"Empty", ""},
                    AttributeTopicCase{"Wildcard", "v1/+/attributes"}),
    [](const testing::TestParamInfo<AttributeTopicCase>& info) { return std::string(info.param.name); });

}  // namespace
