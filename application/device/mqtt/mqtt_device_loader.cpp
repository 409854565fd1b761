/*
 * Turns the "mqttDevices" settings array into running people counters. loadMQTTDevices accepts
 * null or an array. For each element, peopleCounterEntry checks the type, serial number and topic
 * before startPeopleCounter builds a client under the id from peopleCounterClientId. It then
 * configures the counter, hands device and client to the caller's callback and only then starts
 * reading. JSON type errors are rethrown as LoaderError with an "Invalid Type: " prefix.
 * VazaConfig::loadMQTTData wires this to the default broker places and keeps only the device.
 */
#include "application/device/mqtt/mqtt_device_loader.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "application/device/mqtt/people_counter.h"
#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"

namespace {

constexpr const char* peopleCounterType = "People Counter";
constexpr const char* clientIdPrefix = "varlo-";

struct PeopleCounterEntry {
  std::string serialNumber;
  std::string topic;
};

bool isPlainIdCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

LoaderError invalidType(const nlohmann::json::exception& e) {
  return LoaderError(std::string("Invalid Type: ") + e.what());
}

// The element's counter, or nothing for another device type.
std::optional<PeopleCounterEntry> peopleCounterEntry(const nlohmann::json& element) {
  PeopleCounterEntry entry;
  try {
    // The type is read first, so an element of another type is skipped even when its serial number
    // or topic is missing or malformed.
    if (element.at("devicetype").get<std::string>() != peopleCounterType) return std::nullopt;
    entry.serialNumber = element.at("serialnumber").get<std::string>();
    entry.topic = element.at("topic").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    throw invalidType(e);
  }
  // An empty topic cannot be subscribed: the counter would never receive.
  if (entry.topic.empty())
    throw LoaderError("Invalid Topic: people counter " + entry.serialNumber + " has an empty \"topic\"");
  return entry;
}

void startPeopleCounter(const PeopleCounterEntry& entry, uint32_t forcePushSeconds, const LocalBroker& broker,
                        const std::function<void(MQTTDevice*, VarloMQTTClient*)>& file) {
  std::unique_ptr<VarloMQTTClient> client;
  try {
    // A client that cannot be built is reported with the serial number, and no counter is made for
    // that element.
    client = std::make_unique<VarloMQTTClient>(broker.uri, peopleCounterClientId(entry.serialNumber),
                                               broker.persistenceDirectory);
  } catch (const std::exception& e) {
    throw LoaderError("Cannot create the MQTT client of people counter " + entry.serialNumber + ": " + e.what());
  }
  auto device = std::make_unique<PeopleCounter>(client.get(), broker.trustStore);
  device->setForcePushTimeout(forcePushSeconds);
  device->SetSerialNumber(entry.serialNumber);
  device->AddTopic(entry.topic);
  // The callback receives both objects before startReading, so the device is already filed when
  // its consuming thread begins delivering messages.
  PeopleCounter* started = device.release();
  file(started, client.release());
  started->startReading();
}

}  // namespace

std::string peopleCounterClientId(const std::string& serialNumber) {
  std::string id = clientIdPrefix;
  for (unsigned char c : serialNumber) {
    if (isPlainIdCharacter(c)) {
      id += static_cast<char>(c);
    } else {
      char escaped[4];
      // Two hex digits plus "%" and the terminator fill the 4-byte buffer exactly, since a byte is
      // at most 0xFF. A serial "A 1" gives "varlo-A%201".
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      id += escaped;
    }
  }
  return id;
}

void loadMQTTDevices(const nlohmann::json& mqttDevices, uint32_t forcePushSeconds, const LocalBroker& broker,
                     const std::function<void(MQTTDevice*, VarloMQTTClient*)>& file) {
  if (mqttDevices.is_null()) return;
  try {
    // Anything but an array is refused with the library's own words.
    if (!mqttDevices.is_array()) (void)mqttDevices.get<nlohmann::json::array_t>();
  } catch (const nlohmann::json::exception& e) {
    throw invalidType(e);
  }
  for (const auto& element : mqttDevices) {
    if (auto entry = peopleCounterEntry(element)) startPeopleCounter(*entry, forcePushSeconds, broker, file);
  }
}

void VazaConfig::loadMQTTData(const nlohmann::json& devobjproprefs_arr) {
  // Only the counter goes into mqttDeviceList. The force-push interval is the forcepush setting,
  // which Initialize reads before "mqttDevices".
  loadMQTTDevices(devobjproprefs_arr, forcepush, LocalBroker{},
                  [this](MQTTDevice* device, VarloMQTTClient*) { mqttDeviceList.push_back(device); });
}
