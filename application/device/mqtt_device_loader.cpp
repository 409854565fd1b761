#include "application/device/vaza_config.h"
#include "application/logging.h"

// This build does not include the MQTT field devices yet: the settings are read
// but nothing is created from them, and the log says so.
void VazaConfig::loadMQTTData(nlohmann::json mqttDevices) {
  if (!mqttDevices.is_null() && !mqttDevices.empty())
    makeLog(warning, "This build does not support MQTT field devices; their settings are ignored.");
}
