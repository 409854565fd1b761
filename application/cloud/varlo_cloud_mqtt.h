#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <mqtt/async_client.h>
#include <sdbus-c++/IObject.h>

#include "application/cloud/cloud_device.h"
#include "application/cloud/refusal_report.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "bacnet_application.h"

// Domain of the default cloud broker; any other broker address is an
// on-premises broker with a trust store of its own.
extern const char* const kStrVarloCloud;

// Where the endpoint finds its trust stores, and how soon it retries a lost
// connection; the program keeps the defaults.
struct CloudEndpointOptions {
  std::string serverPemFile = piMqttServerPemFile;
  std::string onPremPemFile = piMqttVarloCloudOnPremFile;
  // Unset: a random 1 to 60 seconds, so that many gateways do not come back
  // at the same moment after a broker outage.
  std::optional<int> minRetrySeconds;
};

class VarloCloudMQTT;

// Runs on the MQTT library's threads; nothing may escape into them.
class callback : public virtual mqtt::callback {
 public:
  explicit callback(VarloCloudMQTT* parent) : parentDevice(parent) {}
  void connected(const std::string& cause) override;
  void connection_lost(const std::string& cause) override;
  void delivery_complete(mqtt::delivery_token_ptr tok) override;

 private:
  VarloCloudMQTT* parentDevice;
};

// The gateway's connection to the cloud broker: TLS, the access token as user
// name, telemetry and attribute payloads at QoS 1 retained. Publishes from
// many threads are serialised by a publish lock that is only tried; a payload
// that finds it taken is queued and handed over by the lock's holder.
class VarloCloudMQTT : public CloudDevice {
 public:
  static constexpr const char* statusInterface = "org.tuko.MQTT";
  static constexpr const char* statusObjectPath = "/org/tuko/MQTT";
  static constexpr const char* statusSignal = "mqttStatus";
  static constexpr const char* versionTopic = "v1/devices/me/attributes";
  // Payloads waiting for the publish lock; a stuck lock cannot grow memory
  // without bound.
  static constexpr std::size_t maxQueuedPayloads = 1000;

  VarloCloudMQTT(VarloMQTTClient* client, const std::string& topic, const std::string& atopic,
                 const std::string& authToken, const CloudEndpointOptions& options = {});
  // The same, keeping the client for as long as the endpoint lives.
  VarloCloudMQTT(std::unique_ptr<VarloMQTTClient> client, const std::string& topic, const std::string& atopic,
                 const std::string& authToken, const CloudEndpointOptions& options = {});
  ~VarloCloudMQTT() override;

  VarloCloudMQTT(const VarloCloudMQTT&) = delete;
  VarloCloudMQTT& operator=(const VarloCloudMQTT&) = delete;

  void connect() override;
  bool publish(const std::string& payload, bool attributeFlag) override;
  // A payload that finds the publish lock taken is queued and handed over by
  // the lock's holder; the notice runs then (or with false when the queue
  // drops it).
  bool publishTracked(const std::string& payload, bool attributeFlag, HandOverNotice notice) override;
  void disconnect() override {}
  virtual bool isConnected() const;

  void publishUnsentMessages();
  void publishVersion();

  const std::string& authToken() const { return m_authToken; }
  const mqtt::connect_options& connectOptions() const { return m_connectOpts; }
  const std::string& trustStore() const { return m_trustStore; }
  std::size_t queuedPayloads();

 private:
  friend class callback;

  using QueuedPayload = std::pair<bool, std::string>;

  struct QueuedHandOver {
    bool attributeFlag;
    std::string payload;
    HandOverNotice notice;
  };

  void pushToQueue(const std::string& payload, bool attributeFlag, HandOverNotice notice);
  // Every message goes to the client through here, and only on a topic a
  // broker takes and while the client can keep it: room in its buffer and on
  // its disk. Otherwise this newest
  // message is dropped and nullptr returned (when the library drops its
  // oldest itself, its C++ client keeps that message's delivery token, and the
  // message with it, for good); each reason is logged once when it starts and
  // once when it ends.
  mqtt::delivery_token_ptr handOver(const std::string& topic, const std::string& payload, int qos, bool retained);
  // Hands the payload over at QoS 1, retained; the caller holds m_publishLock.
  mqtt::delivery_token_ptr sendToClient(const std::string& payload, bool attributeFlag);
  // Hands every queued payload over once; the caller holds m_publishLock.
  void flushQueue();
  // Flushes while the publish lock is free and the queue is not empty, so that
  // a payload queued just as the holder finished is not left behind.
  void flushWhileFree();
  void startRetrySenderOnce();
  void emitStatus(bool connected);
  const std::string& topicFor(bool attributeFlag) const { return attributeFlag ? attribute_TOPIC : m_TOPIC; }

  VarloMQTTClient* m_thingsboardMQTTClient;
  std::string m_TOPIC;
  std::string attribute_TOPIC;
  std::string m_authToken;
  std::string m_trustStore;
  mqtt::connect_options m_connectOpts;
  std::unique_ptr<callback> mp_Callback;
  sdbus::IObject* m_statusObject = nullptr;
  std::multimap<int64_t, QueuedPayload> m_retryList;
  std::deque<QueuedHandOver> m_queue;
  std::atomic<bool> m_publishedUnsentMessages{false};
  std::thread m_retryThread;
  std::mutex m_publishLock;
  std::mutex m_queueLock;
  RefusalReport m_fullBuffer;
  RefusalReport m_fullDisk;
  // Declared last so that it goes first, before the callback it calls.
  std::unique_ptr<VarloMQTTClient> m_ownedClient;
};
