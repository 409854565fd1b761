#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "application/device/mqtt/mqtt_device.h"
#include "bacnet_application.h"

// Where the people counters' broker is and where their clients keep their
// state; the gateway uses the fixed places.
struct LocalBroker {
  std::string uri = piLocalBrokerUri;
  std::string trustStore = piLocalBrokerCaFile;
  std::string persistenceDirectory = piMqttPersistenceDirectory;
};

// Each counter has a client id of its own, so that the broker neither drops
// one counter's connection for another's nor mixes their sessions: "varlo-"
// and the serial number, with every character but letters, digits, ".", "_"
// and "-" written as "%" and two hex digits (the id also names the client's
// persistence folder).
std::string peopleCounterClientId(const std::string& serialNumber);

// Creates a people counter for every "People Counter" element of the
// "mqttDevices" array (null: none), in order; hands it with its own client to
// `file`, then starts its consuming thread. Other device types are skipped.
// An element is checked whole before anything is made for it; a malformed one
// raises LoaderError and ends the loading, while the counters made before it
// stay running. The gateway keeps devices and clients for good; a caller that
// ends them destroys the device before its client.
void loadMQTTDevices(const nlohmann::json& mqttDevices, uint32_t forcePushSeconds, const LocalBroker& broker,
                     const std::function<void(MQTTDevice*, VarloMQTTClient*)>& file);
