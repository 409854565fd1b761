#pragma once

#include <string>

#include <mqtt/async_client.h>

#include "bacnet_application.h"

// Every MQTT connection of the gateway: the library's asynchronous client,
// created so that it accepts messages while disconnected (also before the
// first connection), buffers up to 120960 of them dropping the oldest, and
// keeps them on disk under `persistenceDirectory`, from where a client with
// the same client id and server URI restores them after a restart.
class VarloMQTTClient : public mqtt::async_client {
 public:
  static constexpr int maxBufferedMessages = 120960;

  // Raises mqtt::exception when the library refuses the server URI or cannot
  // use the persistence directory.
  VarloMQTTClient(const std::string& serverAddress, const std::string& clientId,
                  const std::string& persistenceDirectory = piMqttPersistenceDirectory);
};
