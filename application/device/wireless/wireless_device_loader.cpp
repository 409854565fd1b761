#include "application/device/vaza_config.h"
#include "application/device/wireless/wireless_device_list_loader.h"

void VazaConfig::loadWirelessData(nlohmann::json wirelessConfiguration) {
  // Never destroyed: the loggers keep their clients until the end.
  static WirelessDeviceLoader* const loader = new WirelessDeviceLoader();
  loader->load(wirelessConfiguration, wirelessDeviceList, wirelessBrenicDeviceList);
}
