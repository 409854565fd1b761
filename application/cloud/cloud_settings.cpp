#include "application/cloud/cloud_settings.h"

#include "application/device/vaza_config.h"

CloudSettings cloudSettingsFromConfig() {
  const VazaConfig& config = VazaConfig::GetInstance();
  return CloudSettings{
      .token = config.getMqttToken(),
      .telemetryTopic = config.getTelemetryTopic(),
      .attributeTopic = config.getAttributeTopic(),
      .cloudInstance = config.getCloudInstance(),
  };
}
