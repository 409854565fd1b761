/*
 * Reads the cloud settings from the configuration store and decides which of their topics may be
 * used. Each topic is checked against the publish rules, and a refused one is logged at emergency
 * level with its key and what follows from the refusal.
 */
#include "application/cloud/cloud_settings.h"

#include "application/cloud/publish_topic.h"
#include "application/device/vaza_config.h"
#include "application/logging.h"

CloudSettings cloudSettingsFromConfig() {
  const VazaConfig& config = VazaConfig::GetInstance();
  return CloudSettings{
      .token = config.getMqttToken(),
      .telemetryTopic = config.getTelemetryTopic(),
      .attributeTopic = config.getAttributeTopic(),
      .cloudInstance = config.getCloudInstance(),
  };
}

namespace {

bool usableTopic(const char* key, const std::string& topic, const char* consequence) {
  // A reason comes back only for a refused topic; no reason means the topic is usable and nothing
  // is logged.
  const auto refusal = publishTopicRefusal(topic);
  if (!refusal) return true;
  makeLog(emergency, std::string("Setting \"gatewayDevice\"/\"") + key + "\" " + quotedTopic(topic) +
                         " cannot be published to: " + *refusal + "; " + consequence);
  return false;
}

}  // namespace

CloudTopics usableCloudTopics(const CloudSettings& settings) {
  const bool telemetry = usableTopic(
      "telemetrytopic", settings.telemetryTopic,
      "the gateway has no cloud endpoint: nothing is published and no reading is taken from the devices for it "
      "(wireless loggers keep their records) until the file gives a usable topic, read at the next start");
  // Checked even without an endpoint, so one visit to the file mends both
  // topics; the line then must not promise telemetry.
  const bool attributes = usableTopic(
      "attributetopic", settings.attributeTopic,
      telemetry ? "attributes are not published to the cloud, telemetry is, until the file gives a usable topic, "
                  "read at the next start"
                : "attributes are not published to the cloud, nor is anything else while \"telemetrytopic\" "
                  "leaves the gateway without a cloud endpoint, until the file gives a usable topic, read at the "
                  "next start");
  // Attributes count as usable only together with telemetry: a refused telemetry topic gives
  // {false, false} even when the attribute topic passes.
  return {telemetry, telemetry && attributes};
}
