#include "application/device/modbus/modbus_device_list_loader.h"
#include "application/device/vaza_config.h"

void VazaConfig::loadModbusData(nlohmann::json modbusJSONObject) {
  // Never destroyed: its clients serve the devices' threads until the end.
  static ModbusDeviceLoader* const loader = new ModbusDeviceLoader();
  loader->load(modbusJSONObject, modbusDeviceList);
}
