#pragma once

#include <string>

#include <mqtt/async_client.h>

#include "bacnet_application.h"

// Every MQTT connection of the gateway: the library's asynchronous client,
// created so that it accepts messages while disconnected (also before the
// first connection) and keeps them on disk under `persistenceDirectory`, from
// where a client with the same client id and server URI restores them after a
// restart.
//
// How many it can keep: the library numbers the QoS 1 messages it holds with
// 16-bit message ids, and once all 65,535 are taken every publish spins a core
// for half a minute and is then refused. The messages in flight (sent, not yet
// acknowledged, at most maxInflightMessages) and the buffered ones together
// therefore stay below 65,535: the library buffers at most
// maxBufferedMessages and, when full, drops its oldest. That drop is the
// last resort for messages restored from disk at start-up, which have no
// delivery token; a user of the client refuses new messages itself before the
// buffer is full (see bufferFull), because for a message the library drops,
// its C++ client keeps the delivery token, and the message with it, for good.
class VarloMQTTClient : public mqtt::async_client {
 public:
  static constexpr int maxInflightMessages = 2000;
  static constexpr int maxBufferedMessages = 65535 - maxInflightMessages - 35;

  // Raises mqtt::exception when the library refuses the server URI or cannot
  // use the persistence directory.
  VarloMQTTClient(const std::string& serverAddress, const std::string& clientId,
                  const std::string& persistenceDirectory = piMqttPersistenceDirectory);

  const std::string& persistenceDirectory() const { return persistenceDirectory_; }

  // Whether the messages handed over in this run and not yet delivered fill
  // the buffer.
  bool bufferFull() const;

 private:
  std::string persistenceDirectory_;
};
