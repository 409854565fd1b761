#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/idevice.h"
#include "application/device/modbus/modbus_client.h"

// Reconnection waits of the Modbus devices a loader creates.
struct ModbusWaits {
  // After a failed connection, before a device tries again.
  std::chrono::milliseconds deviceReconnect{std::chrono::seconds(60)};
  // Between attempts to open the serial line of the RTU client.
  std::chrono::milliseconds rtuRetry{std::chrono::seconds(30)};
};

// Creates the Modbus clients and sensor devices of a Modbus settings document
// and starts each device's polling thread. Owns the clients it creates: every
// TCP sensor has its own, all RTU sensors share the one RTU client, which is
// created from the top-level serial settings when the first RTU sensor is
// loaded and reused by every later load.
class ModbusDeviceLoader {
 public:
  explicit ModbusDeviceLoader(ModbusWaits waits = {});
  // The devices created must be gone before the loader, as they use its clients.
  ~ModbusDeviceLoader();
  ModbusDeviceLoader(const ModbusDeviceLoader&) = delete;
  ModbusDeviceLoader& operator=(const ModbusDeviceLoader&) = delete;

  // Appends each device to devices (the caller owns them) and starts it. The
  // first malformed entry raises LoaderError with the text of the part that
  // was being read; devices filed before it stay filed and keep polling, and
  // no later entry is read.
  void load(const nlohmann::json& modbusJSONObject, std::vector<Idevice*>& devices);

  MODBUSClient* getRTUClient() const { return rtuClient.get(); }

 private:
  void loadDevice(const nlohmann::json& modbusJSONObject, const nlohmann::json& entry,
                  std::vector<Idevice*>& devices);

  ModbusWaits waits;
  std::vector<std::unique_ptr<MODBUSClient>> tcpClients;
  std::unique_ptr<MODBUSClient> rtuClient;
};
