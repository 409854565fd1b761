#include "application/device/vaza_config.h"
#include "application/logging.h"

// This build does not include the Modbus devices yet: the settings are read
// but nothing is created from them, and the log says so.
void VazaConfig::loadModbusData(nlohmann::json modbusConfiguration) {
  if (!modbusConfiguration.is_null() && !modbusConfiguration.empty())
    makeLog(warning, "This build does not support Modbus devices; their settings are ignored.");
}
