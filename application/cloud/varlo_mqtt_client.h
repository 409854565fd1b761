#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <mqtt/async_client.h>

#include "application/cloud/message_store.h"
#include "bacnet_application.h"

// The library's reports on the messages a client was handed. A failure it
// reports while the client is in use is told to the failure listener; the
// ones it reports as the client is destroyed, after retire(), are not. The
// library reports from its own threads, and from the client's destructor
// for every message it still holds, so this is a base of the client that
// outlives the library's part.
class PublishReports : public mqtt::iaction_listener {
 public:
  // Set before the first publish; runs on the library's threads.
  void setFailureListener(std::function<void()> listener) { failureListener_ = std::move(listener); }
  void retire() { retired_ = true; }

 protected:
  void on_success(const mqtt::token&) override {}
  void on_failure(const mqtt::token&) override {
    if (!retired_ && failureListener_) failureListener_();
  }

 private:
  std::atomic<bool> retired_{false};
  std::function<void()> failureListener_;
};

// The client's store, made before the library's part (which restores from it
// as it is created) and gone after it.
struct ClientStore {
  explicit ClientStore(const std::string& persistenceDirectory) : store_(persistenceDirectory) {}
  MessageStore store_;
};

// Every MQTT connection of the gateway: the library's asynchronous client,
// created so that it accepts messages while disconnected (also before the
// first connection) and keeps them on disk under `persistenceDirectory`
// (message_store.h), from where a client with the same client id and server
// URI restores them after a restart.
//
// How many it can keep: the library numbers the QoS 1 messages it holds with
// 16-bit message ids, and once all 65,535 are taken every publish spins a core
// for half a minute and is then refused. The messages in flight (sent, not yet
// acknowledged, at most maxInflightMessages) and the buffered ones together
// therefore stay below 65,535: the library buffers at most
// maxBufferedMessages and, when full, drops its oldest. That drop is the
// last resort; a user of the client refuses new messages itself before the
// buffer is full (see bufferFull), because for a message the library drops,
// its C++ client keeps the delivery token, and the message with it, for good,
// and nothing reports the drop. The store counts what it holds, the messages
// restored from disk included, so a new client on a full store is full too.
class VarloMQTTClient : private PublishReports, private ClientStore, public mqtt::async_client {
 public:
  static constexpr int maxInflightMessages = 2000;
  static constexpr int maxBufferedMessages = 65535 - maxInflightMessages - 35;

  // Raises mqtt::exception when the library refuses the server URI or cannot
  // use the persistence directory.
  // `capacity`: the messages it keeps at most; tests make it small.
  VarloMQTTClient(const std::string& serverAddress, const std::string& clientId,
                  const std::string& persistenceDirectory = piMqttPersistenceDirectory,
                  long capacity = maxBufferedMessages);

  const std::string& persistenceDirectory() const { return persistenceDirectory_; }
  long capacity() const { return capacity_; }

  // publish, with the library's failure report going to the failure
  // listener. Raises what publish raises.
  mqtt::delivery_token_ptr publishCounted(const std::string& topic, const std::string& payload, int qos,
                                          bool retained);
  // The messages the store holds, restored ones included: handed over and
  // not yet delivered. And whether they fill it.
  long undelivered() const { return store_.messages(); }
  bool bufferFull() const { return undelivered() >= capacity_; }
  using PublishReports::setFailureListener;
  // Before destruction: what the library then reports failed is not a fault.
  using PublishReports::retire;

 private:
  std::string persistenceDirectory_;
  long capacity_;
};
