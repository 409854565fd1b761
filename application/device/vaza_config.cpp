#include "application/device/vaza_config.h"

#include <limits>
#include <map>
#include <string>
#include <utility>

#include "application/device/setting_number.h"
#include "application/device/settings_document.h"
#include "application/logging.h"
#include "application/text/dotted_ipv4.h"
#include "application/text/json_member.h"
#include "bacnet/stack/fr.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"

VazaConfig& VazaConfig::GetInstance() {
  static VazaConfig instance;
  return instance;
}

void VazaConfig::resetSettings() {
  apduretries = defaultApduRetries;
  apdutimeout = defaultApduTimeoutMs;
  attributetopic.clear();
  bbmdaddress.clear();
  bbmdttl = defaultBbmdTtl;
  cloudinstance.clear();
  databaseRevision = 0;
  description.clear();
  BACnetDevInstance = defaultDeviceInstance;
  covlifetime = 0;
  forcepush = 0;
  location.clear();
  name.clear();
  pollRate = 0;
  telemetrytopic.clear();
  mqttToken.clear();
  udpport = defaultUdpPort;
  bbmdTtlLine.clear();
  fileValueKeys.clear();
}

template <typename T>
void VazaConfig::readNumber(const char* key, const nlohmann::json& value, T& field, uint64_t min, uint64_t max,
                            std::string* lineLeft) {
  std::string line;
  const SettingNumber number = clampSettingNumber(key, value, min, max, /*acceptBoolean=*/true, line);
  field = static_cast<T>(number.value);
  if (number.exact) fileValueKeys.insert(key);
  if (lineLeft)
    *lineLeft = line;
  else if (!line.empty())
    makeLog(warning, line);
}

void VazaConfig::readDeviceInstance(const nlohmann::json& value) {
  if (value.is_null())
    throw nlohmann::json::type_error::create(302, "type must be number, but is null", &value);
  try {
    BACnetDevInstance =
        static_cast<uint32_t>(requireExactSettingNumber("deviceinstance", value, 0, frLargestDeviceInstance));
    fileValueKeys.insert("deviceinstance");
  } catch (const SettingOutOfRange& e) {
    switchDeviceOff(e.what());
  } catch (const nlohmann::json::type_error&) {
    switchDeviceOff("Setting \"deviceinstance\": " + value.dump() + " is not a number from 0 to " +
                    std::to_string(frLargestDeviceInstance));
    throw;
  }
}

void VazaConfig::switchDeviceOff(const std::string& why) {
  // A nearby instance, or the default, may be a field device's own: a
  // workstation would read the gateway where it meant that device.
  BACnetDevInstance = frNoDeviceInstance;
  makeLog(emergency, why +
                         "; the gateway's BACnet device is off (no Device object, no I-Am) until the file gives a "
                         "valid instance, read at the next start.");
}

void VazaConfig::readText(const char* key, const nlohmann::json& value, std::string& field) {
  field = value.get<std::string>();
  fileValueKeys.insert(key);
}

void VazaConfig::Initialize(nlohmann::json jsonObject) {
  resetSettings();
  // Kept for the write-back and read from there, never copied: parsed, the
  // document takes about 1 kB an object (some 19 MB at 1,000 devices of 20
  // objects), and the heap rarely gives a start-up copy back to the system.
  jsonConfig = std::move(jsonObject);
  jsonConfigUnsaved = false;

  using Json = nlohmann::json;
  struct MainSetting {
    const char* key;
    const char* prefix;  // of the message when the setting cannot be read
    void (*read)(VazaConfig& store, const Json& value);
    // A list of field devices: a bad entry ends that list only (its loader
    // keeps the devices before it), and the reading goes on with the next
    // key, so that one bad device costs neither the cloud settings nor the
    // other devices.
    bool deviceList = false;
  };
  // The order is part of the file's meaning: the first bad setting ends the
  // reading and everything after it keeps its default.
  static const MainSetting settings[] = {
      {"deviceinstance", "Invalid Device Instance type: ",
       [](VazaConfig& s, const Json& v) { s.readDeviceInstance(v); }},
      {"name", "Invalid Device Name type: ", [](VazaConfig& s, const Json& v) { s.readText("name", v, s.name); }},
      {"location", "Invalid Device Location type: ",
       [](VazaConfig& s, const Json& v) { s.readText("location", v, s.location); }},
      {"description", "Invalid Device Name type: ",
       [](VazaConfig& s, const Json& v) { s.readText("description", v, s.description); }},
      {"pollrate", "Invalid Device Name type: ",
       [](VazaConfig& s, const Json& v) {
         s.pollRate = readSettingNumber("pollrate", v, std::numeric_limits<uint64_t>::max(), false).value;
       }},
      {"lifetime", "Invalid COV LifeTime type: ",
       [](VazaConfig& s, const Json& v) {
         s.SetCOVLifetime(readSettingNumber("lifetime", v, std::numeric_limits<uint64_t>::max(), false).value);
       }},
      {"database_revision", "Invalid Database Revision type: ",
       [](VazaConfig& s, const Json& v) {
         s.readNumber("database_revision", v, s.databaseRevision, 0, std::numeric_limits<uint32_t>::max());
       }},
      {"apdutimeout", "Invalid Device APDU Timeout type: ",
       [](VazaConfig& s, const Json& v) {
         s.readNumber("apdutimeout", v, s.apdutimeout, frShortestApduTimeoutMs, frLongestApduTimeoutMs);
       }},
      {"apduretries", "Invalid Device Apdu Retries type: ",
       [](VazaConfig& s, const Json& v) {
         s.readNumber("apduretries", v, s.apduretries, 0, frMostApduRetries);
       }},
      {"udpport", "Invalid Device UDP Port type: ",
       [](VazaConfig& s, const Json& v) {
         std::string line;
         s.readNumber("udpport", v, s.udpport, 0, std::numeric_limits<uint16_t>::max(), &line);
         // 0 would have the kernel pick a port: one no peer knows, and to
         // which the gateway's broadcasts cannot be sent.
         if (s.udpport == 0) {
           s.udpport = defaultUdpPort;
           s.fileValueKeys.erase("udpport");
           line = "Setting \"udpport\": " + v.dump() + " is not a port; using " + std::to_string(defaultUdpPort) + ".";
         }
         if (!line.empty()) makeLog(warning, line);
       }},
      // Kept in a 32-bit field but defined as an octet.
      {"forcepush", "Invalid Device Force Data Sync type: ",
       [](VazaConfig& s, const Json& v) {
         s.readNumber("forcepush", v, s.forcepush, 0, std::numeric_limits<uint8_t>::max());
       }},
      {"cloudinstance", "Invalid Device Cloud Instance type: ",
       [](VazaConfig& s, const Json& v) { s.readText("cloudinstance", v, s.cloudinstance); }},
      {"log_level", "Invalid log level type: ",
       [](VazaConfig& s, const Json& v) { s.SetLogLevel(v.get<std::string>()); }},
      {"bbmdttl", "Invalid BBMD Time to Live type: ",
       [](VazaConfig& s, const Json& v) {
         s.readNumber("bbmdttl", v, s.bbmdttl, shortestBbmdTtl, std::numeric_limits<uint16_t>::max(), &s.bbmdTtlLine);
       }},
      {"bbmdaddress", "BBMD IP Address type: ",
       [](VazaConfig& s, const Json& v) {
         s.readText("bbmdaddress", v, s.bbmdaddress);
         uint32_t bbmd = 0;
         if (!s.bbmdTtlLine.empty() && parseDottedIPv4(s.bbmdaddress, bbmd) && bbmd != 0)
           makeLog(warning, s.bbmdTtlLine);
       }},
      {"bacnetDevices", "Invalid Type in Device Object Property References: ",
       [](VazaConfig& s, const Json& v) { s.loadConfigData(v); }, true},
      {"mqttDevices", "Invalid Type in Device Object Property References: ",
       [](VazaConfig& s, const Json& v) { s.loadMQTTData(v); }, true},
      {"gatewayDevice", "Invalid Type in Device Object Property References: ",
       [](VazaConfig& s, const Json& v) { s.loadVazaGateway(v); }},
  };

  for (const MainSetting& setting : settings) {
    try {
      setting.read(*this, memberOrNull(memberOrNull(jsonConfig, "tukoconfig"), setting.key));
    } catch (const LoaderError& e) {
      // A device loader's own message; start-up logs it when it ends the
      // reading, so only a device list that lets the reading go on logs it.
      if (!setting.deviceList) throw;
      makeLog(emergency, e.what());
    } catch (const std::exception& e) {
      // Any other failure, from the JSON library or escaping a device loader,
      // is a bad setting rather than the end of the process.
      const std::string message = std::string(setting.prefix) + e.what();
      makeLog(emergency, message);
      if (!setting.deviceList) throw LoaderError(message);
    }
  }
}

void VazaConfig::SetCOVLifetime(uint64_t value) {
  covlifetime = (value >= 1 && value <= 28800) ? value : 28799;
}

void VazaConfig::SetLogLevel(const std::string& text) {
  static const std::map<std::string, logLevel> levels = {
      {"alert", alert}, {"critical", critical}, {"error", error},
      {"warning", warning}, {"notice", notice}, {"debug", debug},
  };
  auto level = levels.find(text);
  initLogging(level == levels.end() ? emergency : level->second);
}

void VazaConfig::loadVazaGateway(nlohmann::json gatewayConfig) {
  if (gatewayConfig.is_null()) return;
  if (!gatewayConfig.is_object())
    throw nlohmann::json::type_error::create(
        302, std::string("type must be object, but is ") + gatewayConfig.type_name(), &gatewayConfig);
  static const std::map<std::string, std::string VazaConfig::*> targets = {
      {"attributetopic", &VazaConfig::attributetopic},
      {"telemetrytopic", &VazaConfig::telemetrytopic},
      {"token", &VazaConfig::mqttToken},
  };
  // Object members come in ascending key order.
  for (const auto& [key, value] : gatewayConfig.items()) {
    auto target = targets.find(key);
    if (target != targets.end()) this->*(target->second) = value.get<std::string>();
  }
}

uint32_t VazaConfig::readDeviceID(const nlohmann::json& j) {
  const nlohmann::json& devices = memberOrNull(memberOrNull(j, "tukoconfig"), "bacnetDevices");
  return memberOrNull(devices, "deviceinstance").get<uint32_t>();
}

unsigned int convertToUint(std::string stringValue) { return static_cast<unsigned int>(std::stoi(stringValue)); }
