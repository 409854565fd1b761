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
#include "application/cloud/link_judge.h"
#include "application/cloud/refusal_report.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "application/periodic_thread.h"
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
  // When an endpoint that owns its client makes it again (link_judge.h), and
  // how often it looks at the link.
  LinkJudge::Times linkTimes = {};
  std::chrono::milliseconds linkLookPeriod = std::chrono::seconds(10);
  // The messages the client keeps at most (VarloMQTTClient); tests make it
  // small.
  long storeCapacity = VarloMQTTClient::maxBufferedMessages;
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
//
// An endpoint that owns its client watches the link on a thread of its own
// ("cloud-watch") and makes the client again on the same store when the
// link judge says so (link_judge.h); nothing stored is lost by that, and a
// line at level 0 says why.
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
  // The same, owning the client, which the link watch makes again when the
  // link is stuck.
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
  // The payloads handed to the current client and not yet delivered.
  long undeliveredPayloads();
  // How many times the link watch has made the client again.
  long renewals() const { return m_renewals.load(); }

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
  // The library's reports, as the link judge reads them.
  void noteDelivery();
  void noteConnected();
  void notePublishFailure();
  void attachClient(VarloMQTTClient* client);

  // The link watch (link_watch.cpp).
  void startLinkWatch(const CloudEndpointOptions& options);
  void lookAtLink(LinkJudge& judge);
  // Destroys the client and makes a new one on its store, with the publish
  // lock held so that no payload is handed to either meanwhile.
  void renewClient(const std::string& reason);

  // Replaced only by renewClient, with both the publish lock and m_clientLock
  // held: users hold either. Null when a new client could not be made.
  VarloMQTTClient* m_thingsboardMQTTClient;
  mutable std::mutex m_clientLock;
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
  // Steady-clock times, in nanoseconds since its epoch, of the library's last
  // reports; set on its threads.
  std::atomic<int64_t> m_lastDeliveryNs{0};
  std::atomic<int64_t> m_connectedAtNs{0};
  std::atomic<bool> m_publishFailed{false};
  std::atomic<long> m_renewals{0};
  bool m_clientMissing = false;  // guarded by m_clientLock
  std::string m_serverUri;
  std::string m_clientId;
  std::string m_persistenceDirectory;
  long m_storeCapacity;
  // Declared last so that it goes first, before the callback it calls.
  std::unique_ptr<VarloMQTTClient> m_ownedClient;
  PeriodicThread m_linkWatch;
};
