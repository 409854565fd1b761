#pragma once

#include <cstdint>
#include <set>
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
  // setting keeps its default. A device list ("bacnetDevices", "mqttDevices")
  // is the exception: a bad entry ends that list, keeping the devices before
  // it, is logged at level 0, and the reading goes on with the next key. The
  // settings start from their defaults, so the store holds what this document
  // gave and nothing else. A number outside its range is clamped to it with a
  // warning: a field's range, and for "apdutimeout" and "apduretries" what
  // WriteProperty takes, for "bbmdttl" shortestBbmdTtl and up (its warning
  // only when "bbmdaddress" sets a BBMD, which is what uses it). "udpport" 0
  // is no port: defaultUdpPort is taken, with a warning. The gateway's
  // own "deviceinstance" is taken only as a whole number a Device may take;
  // any other number, or a boolean, is refused: logged at level 0, the
  // instance becomes frNoDeviceInstance (the gateway has no BACnet device),
  // nothing is written back, and the reading goes on. A mistyped instance is
  // refused the same way before it ends the reading; a missing one leaves
  // defaultDeviceInstance.
  void Initialize(nlohmann::json jsonObject);

  // What the store holds for a setting the file lacks or that its reading
  // did not reach: the product's own identity, the request timeout and
  // retries BACnet devices commonly ship with, a registration every 5
  // minutes, and BACnet/IP's own UDP port (0xBAC0).
  static constexpr uint32_t defaultDeviceInstance = 4194301;
  static constexpr uint32_t defaultApduTimeoutMs = 3000;
  static constexpr uint8_t defaultApduRetries = 3;
  static constexpr uint16_t defaultBbmdTtl = 300;
  static constexpr uint16_t defaultUdpPort = 47808;
  // A BBMD keeps a registration 30 s beyond its time-to-live; a shorter one
  // would only make the gateway register more often than twice a minute.
  static constexpr uint16_t shortestBbmdTtl = 30;

  // Seconds, 1 to 28800; anything else gives 28799.
  void SetCOVLifetime(uint64_t value);
  // Exact, case-sensitive level name; an unknown name gives "emergency".
  void SetLogLevel(const std::string& text);
  // The "gatewayDevice" object: topics and access token. Null changes nothing;
  // an array or a scalar raises the JSON library's type_error.
  void loadVazaGateway(nlohmann::json gatewayConfig);

  // Replaces one existing member of "tukoconfig" and rewrites the file
  // (atomically, keys sorted, indent 4); never adds a key, and leaves the file
  // alone when the member already holds the value. "deviceinstance",
  // "database_revision", "apdutimeout" and "apduretries" are stored as
  // numbers, every other key as a string. False when the file could not be
  // written (or a numeric key got no number): the kept document then keeps
  // its old value too.
  bool updateJSONObject(std::string jsonKey, std::string jsonValue, std::string filePath);

  // Whether the setting of that key was read from the main configuration file
  // and the store holds exactly the file's value (not clamped, no fraction
  // dropped, not a boolean). Only such settings may be written back at start.
  bool holdsFileValue(const std::string& key) const { return fileValueKeys.count(key) != 0; }

  // Reads "tukoconfig"/"bacnetDevices"/"deviceinstance" into the device's
  // instance. The lookup raises the JSON library's errors; it inserts nothing.
  template <typename Device>
  static void setDeviceID(const nlohmann::json& j, Device& BACnetDevice) {
    BACnetDevice.instance = readDeviceID(j);
  }

  // Loaders of the device lists (each in the file of its device family).
  void loadConfigData(const nlohmann::json& bacnetDevices);
  void loadMQTTData(const nlohmann::json& mqttDevices);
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

  static uint32_t readDeviceID(const nlohmann::json& j);
  // Back to the values before any setting is read; the device lists stay.
  void resetSettings();
  // A number clamped into its field; a clamped value is logged, or, with
  // lineLeft, its line left there for the caller.
  template <typename T>
  void readNumber(const char* key, const nlohmann::json& value, T& field, uint64_t min, uint64_t max,
                  std::string* lineLeft = nullptr);
  void readText(const char* key, const nlohmann::json& value, std::string& field);
  // The gateway's own instance (see Initialize).
  void readDeviceInstance(const nlohmann::json& value);
  // No BACnet device of the gateway's own, logged at level 0 after `why`.
  void switchDeviceOff(const std::string& why);

  uint8_t apduretries = defaultApduRetries;
  uint32_t apdutimeout = defaultApduTimeoutMs;
  std::string attributetopic;
  std::string bbmdaddress;
  uint16_t bbmdttl = defaultBbmdTtl;
  std::string cloudinstance;
  uint32_t databaseRevision = 0;
  std::string description;
  uint32_t BACnetDevInstance = defaultDeviceInstance;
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
  uint16_t udpport = defaultUdpPort;
  nlohmann::json jsonConfig;
  // The warning of a clamped "bbmdttl", written once "bbmdaddress" shows a
  // BBMD that uses it.
  std::string bbmdTtlLine;

  std::set<std::string> fileValueKeys;
  // Set when writing jsonConfig to the file failed, so the next write-back
  // writes it even if its own value is unchanged.
  bool jsonConfigUnsaved = false;
};

// Parses the text like a signed decimal integer (leading blanks and a sign
// allowed, stops at the first non-digit) and returns it as unsigned, so a
// negative number wraps. Raises std::invalid_argument when there is no digit
// and std::out_of_range when it does not fit a signed 32-bit integer.
unsigned int convertToUint(std::string stringValue);
