#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "application/device/modbus/modbus_device.h"

// A particle counter of the "QVN Series". Each poll reads the sensor's record
// count; only when a new record is there (or the count stands at 45000) is the
// record selected and every configured register read.
//
// Register protocol: 8000-8001 hold the record count as two words whose sum
// is the count; writing those two words to 8002-8003 selects the record, in
// the same request that reads a configured register.
class vemtoparticlecounter : public MODBUSDevice {
 public:
  vemtoparticlecounter(IMODBUSClient* modbusClient, std::string& deviceType,
                       std::chrono::milliseconds reconnectWait = std::chrono::seconds(60));
  ~vemtoparticlecounter() override;

  nlohmann::json GetTeleMetryData() const override;
  nlohmann::json GetAttributeData() const override;
  std::string GetTimeStamp() const override;
  // One poll; the caller holds IMODBUSClient::getRTULock().
  void fetchData(IMODBUSClient* modbusClient) override;
  // Files one register's reading as a telemetry value or an attribute text.
  void DecodeData(modbusRegisterStruct regToRead) override;
  virtual void setClientID(uint8_t deviceClientID) { clientID = deviceClientID; }
  virtual uint8_t getClientID() const { return clientID; }

 private:
  using steadyTime = std::chrono::steady_clock::time_point;
  using messageMap = std::map<std::string, std::string>;

  void decodeFloat(const modbusRegisterStruct& reg);
  void decodeWord(const modbusRegisterStruct& reg);
  void decodeErrorStatus(uint16_t word);
  // Keep the value already waiting under the same name; mMessageLock held.
  void fileTelemetry(const std::string& text);
  void fileAttribute(const std::string& text);
  void countPoll(uint32_t pollRecordCount);
  bool readRegister(IMODBUSClient* modbusClient, uint16_t* countWords, modbusRegisterStruct& reg);
  // Builds the object of one collection when it is due, and empties the map.
  nlohmann::json collect(messageMap& messages, std::atomic<bool>& changed, steadyTime& changedAt,
                         bool asNumbers) const;

  uint32_t forcePushTimeout = 300;
  mutable steadyTime attributeDataChangedAt{};
  mutable std::string dataTimeStamp;
  mutable steadyTime dataChangedAt{};
  mutable messageMap mMessages;
  mutable messageMap aMessages;
  std::pair<std::string, std::string> message;
  mutable std::atomic<bool> dataChanged{false};
  mutable std::atomic<bool> attributeDataChanged{false};
  std::atomic<uint8_t> clientID{255};
  uint32_t recordCount = UINT32_MAX;
  // Registers that the sensor answered with an exception, each reported once
  // until it reads again; used by the polling thread only.
  std::set<std::string> refusedRegisters;
  uint8_t count = 0;
  // Error-status words; each is published as one decimal digit per bit.
  const uint16_t noerror = 0;
  const uint16_t flwerr = 1;
  const uint16_t internlerr = 2;
  const uint16_t lasererr = 4;
  const uint16_t toderr = 8;
  // Guards both maps, message and the time points.
  mutable std::mutex mMessageLock;
};
