#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/idevice.h"
#include "application/device/wireless/wireless_client.h"
#include "application/device/wireless/wireless_device.h"

// Creates the loggers of a wireless device file: one device per entry whose
// "devicetype" is "Wireless Environment Sensor" (other entries are skipped),
// each with an outgoing client on the file's "tcpport" (low 16 bits). The
// loader owns the clients; the caller owns the devices, which it gets in file
// order in both lists. The first malformed entry raises LoaderError with the
// text of the part being read; loggers before it stay loaded.
class WirelessDeviceLoader {
 public:
  void load(const nlohmann::json& wirelessJSONObject, std::vector<Idevice*>& devices,
            std::vector<WirelessDevice*>& loggers);

 private:
  std::vector<std::unique_ptr<Wirelessclient>> clients;
};

// Hands each task of a tasking file to the first logger whose serial number is
// its "task_id" (a later task for the same logger replaces an earlier one).
// A malformed task or channel raises LoaderError; tasks before it stay
// assigned.
void loadWirelessTasks(const nlohmann::json& taskingJSONObject, const std::vector<WirelessDevice*>& loggers);
