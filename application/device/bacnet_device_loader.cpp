#include "application/device/vaza_config.h"
#include "application/logging.h"

// This build does not include the remote BACnet devices yet: the settings are read
// but nothing is created from them, and the log says so.
void VazaConfig::loadConfigData(nlohmann::json bacnetDevices) {
  if (!bacnetDevices.is_null() && !bacnetDevices.empty())
    makeLog(warning, "This build does not support remote BACnet devices; their settings are ignored.");
}
