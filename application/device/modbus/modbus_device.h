#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "application/device/idevice.h"
#include "application/device/modbus/imodbus_client.h"
#include "application/periodic_thread.h"

// One configured register of a Modbus sensor.
struct modbusRegisterStruct {
  // Also the key of its value in telemetry and attributes; selects decoding.
  std::string name;
  // "float32" (two registers) or "uint16" (one register).
  std::string datatype;
  int32_t registerToRead = 0;
  std::array<uint16_t, 64> readResult = filledWords();
  // BACnet engineering-unit number of the wanted unit.
  int32_t units = INT32_MAX;

  static std::array<uint16_t, 64> filledWords() {
    std::array<uint16_t, 64> words;
    words.fill(0xFFFF);
    return words;
  }
};

// A Modbus field device: owns its register list and the polling thread that
// calls fetchData under IMODBUSClient::getRTULock(). What a poll reads and how
// readings are published is up to the concrete sensor.
class MODBUSDevice : public Idevice {
 public:
  // The client is not owned (RTU clients are shared). After a failed
  // connection the thread waits reconnectWait before trying again.
  MODBUSDevice(IMODBUSClient* modbusClient, std::string& deviceType,
               std::chrono::milliseconds reconnectWait = std::chrono::seconds(60));
  // Stops and joins the polling thread. The gateway never destroys a device;
  // a concrete sensor must call stopReading() first in its own destructor.
  ~MODBUSDevice() override;

  virtual void fetchData(IMODBUSClient* modbusClient) = 0;
  virtual void DecodeData(modbusRegisterStruct regToRead) = 0;

  void AddRegister(modbusRegisterStruct& modbusRegister) { registerMap.push_back(modbusRegister); }
  void startReading();
  void stopReading();

  void setPollRate(uint64_t seconds) { pollrate = seconds; }
  uint64_t getPollRate() const { return pollrate; }
  IMODBUSClient* getClient() const { return client; }
  const std::string& getDeviceType() const { return device; }
  const std::vector<modbusRegisterStruct>& getRegisters() const { return registerMap; }

 protected:
  IMODBUSClient* client;
  PeriodicThread consumeThread;
  std::vector<modbusRegisterStruct> registerMap;
  std::string device;
  std::atomic<uint64_t> pollrate{60};

 private:
  void consumeLoop();
  void pollOnce();
  std::chrono::milliseconds pollInterval() const;
  // Sleeps, unless stopReading() is called meanwhile; false when stopping.
  bool pause(std::chrono::milliseconds duration);

  std::chrono::milliseconds reconnectWait;
};
