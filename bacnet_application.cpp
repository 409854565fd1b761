// The gateway's entry: reads its settings, starts every subsystem and then
// runs the BACnet stack on this thread for ever. There is no shutdown path.
#include <sys/stat.h>

#include <string>

#include "application/bacnet/bacnet_client_startup.h"
#include "application/bacnet/stack_startup.h"
#include "application/cloud/cloud_startup.h"
#include "application/comm_config.h"
#include "application/dbus/dbus_server.h"
#include "application/device/serial_number.h"
#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "application/main_loop.h"
#include "application/network_wait.h"
#include "application/settings_step.h"
#include "application/wireless/wireless_startup.h"
#include "bacnet_application.h"
#include "integration/interface_addresses.h"

namespace {

// The interface that waitForNetwork watches and that the startup line names.
const std::string interfaceName = "eth0";

// Each settings file is parsed by runSettingsStep and its document handed to the store, in this
// order; the wireless tasking file is only attempted when stat finds it.
void loadSettingsFiles(VazaConfig& store) {
  runSettingsStep(piConfiguration, [&store](nlohmann::json document) { store.Initialize(std::move(document)); });
  runSettingsStep(piSerialNumber, [](nlohmann::json document) { readSerialNumber(std::move(document)); });
  runSettingsStep(piMODBUSConfiguration,
                  [&store](nlohmann::json document) { store.loadModbusData(std::move(document)); });
  runSettingsStep(piWireleassDeviceConfiguration,
                  [&store](nlohmann::json document) { store.loadWirelessData(std::move(document)); });
  struct stat info {};
  if (stat(piWireleassDeviceTaskingConfiguration, &info) == 0) {
    runSettingsStep(piWireleassDeviceTaskingConfiguration,
                    [&store](nlohmann::json document) { store.loadWirelessTaskConfigurations(std::move(document)); });
  }
}

}  // namespace

// Settings and PortConfig come first, then the wireless server and a wait for eth0's addresses
// whose callback sleeps a second. After that come D-Bus, the stack, the cloud publisher and the
// BACnet client with the store's devices, and runMainLoop keeps this thread.
int main() {
  VazaConfig& store = VazaConfig::GetInstance();
  loadSettingsFiles(store);
  PortConfig.Initialize();

  startWirelessServer();

  waitForNetwork(interfaceName, getIPAddresses, [] { sleepMilliseconds(1000); });
  // Logged at emergency level so it appears whatever the log level; the load bench waits for this
  // line to know the gateway is up.
  makeLog(emergency, "Using " + PortConfig.ipaddress + "/" + PortConfig.bcastaddress + " on " + interfaceName);

  dbusServer::getInstance().startDbusAsyncEventLoop();

  startBACnetStack();

  startCloudPublisher(store);

  startBACnetClient(store.getBACnetDevices());
  runMainLoop(stackLoopHooks());
}
