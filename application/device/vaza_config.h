#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/idevice.h"

class bacnetDevice;
class WirelessDevice;

// The process-wide configuration store: the main configuration file's
// settings, the field devices created by the loaders, and the document kept
// for writing single settings back.
class VazaConfig {
 public:
  static VazaConfig& GetInstance();

  // Reads "tukoconfig" of the main configuration document in its fixed order;
  // the first missing or mistyped setting raises LoaderError and every later
  // setting keeps its default.
  void Initialize(nlohmann::json jsonObject);

  void SetCOVLifetime(uint64_t value);
  void SetLogLevel(const std::string& text);
  void loadVazaGateway(nlohmann::json gatewayConfig);

  // Replaces one existing member of "tukoconfig" and rewrites the file; never
  // adds a key.
  void updateJSONObject(std::string jsonKey, std::string jsonValue, std::string filePath);

  // Loaders of the device lists (each in the file of its device family).
  void loadConfigData(nlohmann::json bacnetDevices);
  void loadMQTTData(nlohmann::json mqttDevices);
  void loadModbusData(nlohmann::json modbusConfiguration);
  void loadWirelessData(nlohmann::json wirelessConfiguration);
  void loadWirelessTaskConfigurations(nlohmann::json taskingConfiguration);

  uint8_t getApduRetries() const { return apduretries; }
  uint32_t getApduTimeout() const { return apdutimeout; }
  const std::string& getAttributeTopic() const { return attributetopic; }
  const std::string& getBbmdAddress() const { return bbmdaddress; }
  uint16_t getBbmdTtl() const { return bbmdttl; }
  const std::string& getCloudInstance() const { return cloudinstance; }
  uint32_t getDatabaseRevision() const { return databaseRevision; }
  const std::string& getDescription() const { return description; }
  uint32_t getBACnetDevInstance() const { return BACnetDevInstance; }
  uint64_t getCOVLifetime() const { return covlifetime; }
  uint32_t getForcePush() const { return forcepush; }
  const std::string& getLocation() const { return location; }
  const std::string& getName() const { return name; }
  uint64_t getPollRate() const { return pollRate; }
  const std::string& getTelemetryTopic() const { return telemetrytopic; }
  const std::string& getMqttToken() const { return mqttToken; }
  uint16_t getUdpPort() const { return udpport; }

  const std::vector<bacnetDevice*>& getBACnetDevices() const { return vDevObjPropRef; }
  const std::vector<Idevice*>& getMqttDevices() const { return mqttDeviceList; }
  const std::vector<Idevice*>& getModbusDevices() const { return modbusDeviceList; }
  const std::vector<Idevice*>& getWirelessDevices() const { return wirelessDeviceList; }
  const std::vector<WirelessDevice*>& getWirelessBrenicDevices() const { return wirelessBrenicDeviceList; }

  VazaConfig(const VazaConfig&) = delete;
  VazaConfig& operator=(const VazaConfig&) = delete;

 private:
  VazaConfig() = default;

  uint8_t apduretries = 0;
  uint32_t apdutimeout = 0;
  std::string attributetopic;
  std::string bbmdaddress;
  uint16_t bbmdttl = 0;
  std::string cloudinstance;
  uint32_t databaseRevision = 0;
  std::string description;
  uint32_t BACnetDevInstance = 0;
  std::vector<bacnetDevice*> vDevObjPropRef;
  std::vector<Idevice*> mqttDeviceList;
  std::vector<Idevice*> modbusDeviceList;
  std::vector<Idevice*> wirelessDeviceList;
  std::vector<WirelessDevice*> wirelessBrenicDeviceList;
  uint64_t covlifetime = 0;
  uint32_t forcepush = 0;
  std::string location;
  std::string name;
  uint64_t pollRate = 0;
  std::string telemetrytopic;
  std::string mqttToken;
  uint16_t udpport = 0;
  nlohmann::json jsonConfig;
};
