#include "application/cloud_startup.h"

#include <vector>

#include "application/cloud_endpoint_factory.h"
#include "application/cloud_manager.h"
#include "application/cloud_settings.h"

void startCloudPublisher(const VazaConfig& store) {
  std::vector<Idevice*> devices = store.getMqttDevices();
  // The remote BACnet devices (store.getBACnetDevices()) go here, between the
  // MQTT and the Modbus devices, once they are field devices of this build.
  const std::vector<Idevice*>& modbus = store.getModbusDevices();
  devices.insert(devices.end(), modbus.begin(), modbus.end());

  // Never destroyed: its threads run until the process is killed.
  static auto* publisher = new CloudManager<VarloCloudMQTT>(
      cloudSettingsFromConfig, [](const CloudSettings& settings) { return createCloudEndpoint(settings); });
  publisher->SetDevice(devices);
  publisher->SetWirelessDevice(store.getWirelessDevices());
  publisher->Initialize();
}
