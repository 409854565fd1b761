#include "application/device/vaza_config.h"
#include "application/logging.h"

// This build does not include the wireless loggers yet: the settings are read
// but nothing is created from them, and the log says so.
void VazaConfig::loadWirelessData(nlohmann::json wirelessConfiguration) {
  if (!wirelessConfiguration.is_null() && !wirelessConfiguration.empty())
    makeLog(warning, "This build does not support wireless loggers; their settings are ignored.");
}
