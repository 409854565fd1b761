/*
 * Assembles the publisher's device list and starts the one process-wide cloud publisher on the
 * configuration store's devices.
 */
#include "application/cloud/cloud_startup.h"

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/cloud_manager.h"
#include "application/cloud/cloud_settings.h"

std::vector<Idevice*> endpointDevices(const std::vector<Idevice*>& mqtt, const std::vector<bacnetDevice*>& bacnet,
                                      const std::vector<Idevice*>& modbus) {
  std::vector<Idevice*> devices = mqtt;
  // The BACnet device pointers convert to Idevice pointers as they are appended after the MQTT
  // devices; the Modbus devices come last.
  devices.insert(devices.end(), bacnet.begin(), bacnet.end());
  devices.insert(devices.end(), modbus.begin(), modbus.end());
  return devices;
}

void startCloudPublisher(const VazaConfig& store) {
  // Never destroyed: its threads run until the process is killed.
  static auto* publisher = new CloudManager<VarloCloudMQTT>(
      cloudSettingsFromConfig, [](const CloudSettings& settings) { return createCloudEndpoint(settings); });
  publisher->SetDevice(endpointDevices(store.getMqttDevices(), store.getBACnetDevices(), store.getModbusDevices()));
  publisher->SetWirelessDevice(store.getWirelessDevices());
  // Creates and connects the endpoint and starts both pass threads. The device lists are set
  // before this call because those threads read them.
  publisher->Initialize();
}
