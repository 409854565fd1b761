#include "application/device/mqtt/mqtt_device.h"

#include <algorithm>
#include <exception>

#include <mqtt/ssl_options.h>

#include "application/logging.h"

namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 20s;
constexpr auto keepAliveInterval = 300s;
constexpr auto minRetryInterval = 1s;
constexpr auto maxRetryInterval = 60s;
// How often a waiting thread looks whether it is being stopped, or whether
// the library has reconnected on its own.
constexpr auto pollInterval = 200ms;
constexpr int subscribeQos = 1;

// The library's defaults: the server certificate is verified, its host name
// is not; no client certificate.
mqtt::ssl_options localBrokerSsl(const std::string& trustStore) {
  mqtt::ssl_options ssl;
  ssl.set_trust_store(trustStore);
  return ssl;
}

// Clean session off: the broker keeps the subscriptions and queued QoS 1
// counts while the device is away.
mqtt::connect_options localBrokerConnectOptions(const std::string& trustStore) {
  mqtt::connect_options options;
  options.set_connect_timeout(connectTimeout);
  options.set_keep_alive_interval(keepAliveInterval);
  options.set_clean_session(false);
  options.set_automatic_reconnect(minRetryInterval, maxRetryInterval);
  options.set_ssl(localBrokerSsl(trustStore));
  return options;
}

}  // namespace

MQTTDevice::MQTTDevice(VarloMQTTClient* mqttClient, const std::string& trustStore)
    : client(mqttClient), connectOpts(localBrokerConnectOptions(trustStore)) {}

MQTTDevice::~MQTTDevice() { stopReading(); }

void MQTTDevice::AddTopic(const std::string& topic) { topicList.push_back(topic); }

void MQTTDevice::startReading() { consumeThread.start("counter-mqtt", [this] { consumeLoop(); }); }

void MQTTDevice::stopReading() { consumeThread.stop(); }

void MQTTDevice::subscribe() {
  makeLog(emergency, "virtual void MQTTDevice::subscribe()");
  for (const auto& topic : topicList) {
    if (!waitFor(client->subscribe(topic, subscribeQos))) return;
  }
}

// Consuming starts before the first connection: with a persistent session the
// broker hands over queued counts right after accepting the connection, and
// they must find the queue in place.
void MQTTDevice::consumeLoop() {
  makeLog(emergency, "void MQTTDevice::consumeLoop()");
  try {
    client->start_consuming();
  } catch (const std::exception& e) {
    makeLog(error, "MQTT device " + serialNumber + " cannot take messages: " + e.what());
    return;
  }
  bool everConnected = false;
  while (establishSession(everConnected)) {
    everConnected = true;
    if (!consumeUntilLost()) return;
    makeLog(warning, "MQTT device " + serialNumber + " lost the local broker; waiting for it to come back");
  }
}

// The library reconnects a lost connection by itself, but a broker that was
// restarted may have forgotten the subscriptions, so they are made again.
// Until the first connection succeeds the device connects itself, retrying
// with growing pauses.
bool MQTTDevice::establishSession(bool everConnected) {
  auto retryIn = std::chrono::duration_cast<std::chrono::milliseconds>(minRetryInterval);
  while (!consumeThread.stopping()) {
    try {
      if (!client->is_connected()) {
        if (everConnected) {
          if (!pause(pollInterval)) return false;
          continue;
        }
        if (!connectOnce()) return false;
      }
      subscribe();
      return !consumeThread.stopping();
    } catch (const mqtt::exception& e) {
      makeLog(error, "MQTT device " + serialNumber + " cannot reach the local broker: " + e.what());
    }
    if (!pause(retryIn)) return false;
    retryIn = std::min(retryIn * 2, std::chrono::duration_cast<std::chrono::milliseconds>(maxRetryInterval));
  }
  return false;
}

bool MQTTDevice::connectOnce() {
  mqtt::connect_options options = connectOpts;
  return waitFor(client->connect(options));
}

bool MQTTDevice::waitFor(const mqtt::token_ptr& token) {
  while (!token->wait_for(pollInterval)) {
    if (consumeThread.stopping()) return false;
  }
  return true;
}

bool MQTTDevice::consumeUntilLost() {
  for (;;) {
    mqtt::const_message_ptr msg;
    bool taken = client->try_consume_message_for(&msg, pollInterval);
    if (consumeThread.stopping()) return false;
    if (!taken) continue;
    // An empty message is the library's sign of a lost connection.
    if (!msg) return true;
    deliver(msg);
  }
}

// Whatever one message does, the thread goes on with the next.
void MQTTDevice::deliver(const mqtt::const_message_ptr& msg) {
  try {
    decodeJson(msg->get_topic(), msg->to_string());
  } catch (const std::exception& e) {
    makeLog(error, "MQTT device " + serialNumber + " dropped a message on \"" + msg->get_topic() + "\": " + e.what());
  }
}

bool MQTTDevice::pause(std::chrono::milliseconds duration) { return consumeThread.pause(duration); }
