#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <mqtt/connect_options.h>

#include "application/cloud/varlo_mqtt_client.h"
#include "application/device/idevice.h"
#include "application/periodic_thread.h"
#include "bacnet_application.h"

// A field device that delivers its readings as messages on the gateway's own
// MQTT broker. Its consuming thread connects over TLS, subscribes to the
// device's topics and hands every message to the concrete kind.
class MQTTDevice : public Idevice {
 public:
  // The client is not owned: it lives as long as the process. The broker's
  // certificate is checked against `trustStore` (host names are not).
  explicit MQTTDevice(VarloMQTTClient* mqttClient, const std::string& trustStore = piLocalBrokerCaFile);
  ~MQTTDevice() override;

  MQTTDevice(const MQTTDevice&) = delete;
  MQTTDevice& operator=(const MQTTDevice&) = delete;

  // Subscribes every topic of topicList at QoS 1, one after the other.
  // Raises mqtt::exception when a subscription fails.
  virtual void subscribe();
  // One received message; runs on the consuming thread.
  virtual void decodeJson(const std::string& topic, const std::string& msg) = 0;

  void AddTopic(const std::string& topic);
  void startReading();

 protected:
  // Ends the consuming thread. A concrete kind calls it first in its own
  // destructor, so that decodeJson never runs on a half-destroyed object.
  void stopReading();

  VarloMQTTClient* client;
  mqtt::connect_options connectOpts;
  PeriodicThread consumeThread;
  std::vector<std::string> topicList;

 private:
  void consumeLoop();
  // Connects (or waits for the library's own reconnect) and subscribes; true
  // once subscribed, false when the thread is being stopped.
  bool establishSession(bool everConnected);
  bool connectOnce();
  // Waits for the token, giving up early when the thread is being stopped.
  bool waitFor(const mqtt::token_ptr& token);
  // Takes messages until the connection is lost (true) or stopping (false).
  bool consumeUntilLost();
  void deliver(const mqtt::const_message_ptr& msg);
  // Sleeps, or returns false at once when the thread is being stopped.
  bool pause(std::chrono::milliseconds duration);

};
