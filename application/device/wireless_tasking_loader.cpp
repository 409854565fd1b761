#include "application/device/vaza_config.h"
#include "application/logging.h"

// This build does not include the wireless logger tasking yet: the settings are read
// but nothing is created from them, and the log says so.
void VazaConfig::loadWirelessTaskConfigurations(nlohmann::json taskingConfiguration) {
  if (!taskingConfiguration.is_null() && !taskingConfiguration.empty())
    makeLog(warning, "This build does not support wireless logger tasking; their settings are ignored.");
}
