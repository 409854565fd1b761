/*
 * Runs one cloud endpoint: the constructor builds TLS connect options, picks a trust store by
 * broker address, and registers a D-Bus status signal. Every payload goes publishTracked, then
 * sendToClient, then handOver, then the client. handOver refuses unpublishable topics and a full
 * buffer or disk. The publish lock is only tried: a thread that misses it queues its payload, and
 * whoever holds or next frees the lock flushes the queue. Library callbacks feed connection and
 * delivery reports back and emit the status signal. A one-shot retry thread sends m_retryList
 * after the first publish attempt.
 */
#include "application/cloud/varlo_cloud_mqtt.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "application/cloud/cloud_connection_times.h"
#include "application/cloud/persistence_space.h"
#include "application/cloud/publish_topic.h"
#include "application/dbus/dbus_server.h"
#include "application/logging.h"
#include "application/periodic_thread.h"
#include "version.h"

// Matched as a substring anywhere in the server URI.
const char* const kStrVarloCloud = "varlo.cloud";

namespace {

constexpr int qosAtLeastOnce = 1;
// The retry thread pauses one second after every this many hand-overs.
constexpr int retrySenderBurst = 20;

int randomMinRetrySeconds() {
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  // The remainder is 0 to 59, so the result is 1 to 60 seconds.
  return static_cast<int>(generator() % 60) + 1;
}

std::string versionAttribute() {
  nlohmann::json attribute = {{"vazaVersion", std::string(versionNumber) + "-" + gitHash + "-" + buildDate}};
  return attribute.dump();
}

RefusalReport fullBufferReport(long capacity) {
  return RefusalReport("Cloud payloads refused: the MQTT library holds " + std::to_string(capacity) +
                           " undelivered messages, the most it can keep; newer payloads are dropped until the broker"
                           " takes some",
                       "Cloud payloads accepted again: the MQTT library has room for undelivered messages");
}

RefusalReport fullDiskReport(const std::string& directory) {
  // Integer division shows the reserve in whole megabytes, rounded down.
  return RefusalReport("Cloud payloads refused: less than " + std::to_string(persistenceReserveBytes / (1024 * 1024)) +
                           " MB free for the MQTT store in " + directory +
                           "; newer payloads are dropped until space is freed",
                       "Cloud payloads accepted again: space for the MQTT store in " + directory + " is back");
}

}  // namespace

// client must be non-null: the initialiser list dereferences it. Both refusal reports take their
// texts from it once, here.
VarloCloudMQTT::VarloCloudMQTT(VarloMQTTClient* client, const std::string& topic, const std::string& atopic,
                               const std::string& authToken, const CloudEndpointOptions& options)
    : m_thingsboardMQTTClient(client),
      m_TOPIC(topic),
      attribute_TOPIC(atopic),
      m_authToken(authToken),
      m_fullBuffer(fullBufferReport(client->capacity())),
      m_fullDisk(fullDiskReport(client->persistenceDirectory())),
      m_serverUri(client->get_server_uri()),
      m_clientId(client->get_client_id()),
      m_persistenceDirectory(client->persistenceDirectory()),
      m_storeCapacity(client->capacity()) {
  // Must exist before attachClient, which hands the library a reference to it.
  mp_Callback = std::make_unique<callback>(this);
  attachClient(client);

  m_connectOpts.set_connect_timeout(cloudConnectTimeout);
  m_connectOpts.set_keep_alive_interval(cloudKeepAlive);
  m_connectOpts.set_user_name(m_authToken);
  // value_or evaluates its argument eagerly, so the random draw happens even when a minimum is
  // given.
  m_connectOpts.set_automatic_reconnect(std::chrono::seconds(options.minRetrySeconds.value_or(randomMinRetrySeconds())),
                                        cloudLongestRetry);
  // A persistent session: with a clean one the library discards messages
  // that were sent but not yet acknowledged when the connection comes back,
  // and the restored store after a restart.
  m_connectOpts.set_clean_session(false);
  m_connectOpts.set_max_inflight(VarloMQTTClient::maxInflightMessages);
  // Left to its default, the library falls back to MQTT 3.1 after an attempt
  // that failed, and its reconnects then speak 3.1, which a broker may
  // refuse: every connection speaks 3.1.1, as the first one does.
  m_connectOpts.set_mqtt_version(MQTTVERSION_3_1_1);

  if (m_serverUri.find(kStrVarloCloud) != std::string::npos) {
    m_trustStore = options.serverPemFile;
    makeLog(notice, "Loaded server pem file");
  } else {
    m_trustStore = options.onPremPemFile;
    makeLog(notice, "Loaded varlo onPrem file");
  }
  mqtt::ssl_options sslopts;
  sslopts.set_trust_store(m_trustStore);
  m_connectOpts.set_ssl(sslopts);

  // A null object, from creation or from a failed registration, turns emitStatus into a no-op.
  m_statusObject = dbusServer::getInstance().createDbusObject("MQTT", statusObjectPath);
  if (m_statusObject != nullptr) {
    try {
      m_statusObject->registerSignal(statusInterface, statusSignal, "b");
      m_statusObject->finishRegistration();
    } catch (const std::exception& e) {
      makeLog(emergency, std::string("MQTT status object not registered: ") + e.what());
      m_statusObject = nullptr;
    }
  }
  makeLog(debug, "VarloCloudMQTT constructor");
}

// The delegated constructor attaches the raw pointer first; ownership and the link watch follow
// only in this form.
VarloCloudMQTT::VarloCloudMQTT(std::unique_ptr<VarloMQTTClient> client, const std::string& topic,
                               const std::string& atopic, const std::string& authToken,
                               const CloudEndpointOptions& options)
    : VarloCloudMQTT(client.get(), topic, atopic, authToken, options) {
  m_ownedClient = std::move(client);
  startLinkWatch(options);
}

// Order matters: no renewal may replace the client, then callbacks are cut, then the retry thread,
// which uses this, is joined before members go.
VarloCloudMQTT::~VarloCloudMQTT() {
  // No renewal may start while the client goes.
  m_linkWatch.stop();
  // The library must not call into a callback that is going away.
  try {
    // The lock keeps renewClient from swapping the client while callbacks are disabled; any
    // exception from locking or disabling is swallowed.
    std::lock_guard<std::mutex> clientGuard(m_clientLock);
    if (m_thingsboardMQTTClient != nullptr) m_thingsboardMQTTClient->disable_callbacks();
  } catch (const std::exception&) {
  }
  if (m_retryThread.joinable()) m_retryThread.join();
}

void VarloCloudMQTT::attachClient(VarloMQTTClient* client) {
  client->set_callback(*mp_Callback);
  // Library publish failures reach the link judge through notePublishFailure.
  client->setFailureListener([this] { notePublishFailure(); });
  m_thingsboardMQTTClient = client;
}

void VarloCloudMQTT::connect() {
  makeLog(notice, "virtual void VarloCloudMQTT::connect()");
  std::lock_guard<std::mutex> clientGuard(m_clientLock);
  if (m_thingsboardMQTTClient == nullptr) return;
  try {
    // Failures are logged only; automatic reconnect in m_connectOpts keeps retrying after the
    // first connection.
    m_thingsboardMQTTClient->connect(m_connectOpts);
  } catch (const mqtt::exception& e) {
    makeLog(emergency, e.what());
  }
}

bool VarloCloudMQTT::isConnected() const {
  std::lock_guard<std::mutex> clientGuard(m_clientLock);
  return m_thingsboardMQTTClient != nullptr && m_thingsboardMQTTClient->is_connected();
}

long VarloCloudMQTT::undeliveredPayloads() {
  std::lock_guard<std::mutex> clientGuard(m_clientLock);
  // Zero when no client could be made again.
  return m_thingsboardMQTTClient != nullptr ? m_thingsboardMQTTClient->undelivered() : 0;
}

mqtt::delivery_token_ptr VarloCloudMQTT::handOver(const std::string& topic, const std::string& payload, int qos,
                                                  bool retained) {
  // A broker closes the connection for such a topic, and the library would
  // send the message again at every reconnect (publish_topic.h).
  if (!isPublishableTopic(topic)) {
    makeLog(debug, "Payload not handed over: topic " + quotedTopic(topic) + " cannot be published to");
    return nullptr;
  }
  if (m_thingsboardMQTTClient == nullptr) {
    makeLog(debug, "Payload not handed over: no MQTT client (it could not be made again)");
    return nullptr;
  }
  // Both reasons are looked at, so that each one's end is logged.
  const bool bufferFull = m_fullBuffer.note(m_thingsboardMQTTClient->bufferFull());
  const bool diskFull = m_fullDisk.note(
      !persistenceHasRoom(m_thingsboardMQTTClient->persistenceDirectory(), payload.size() + topic.size() + 64));
  if (bufferFull || diskFull) return nullptr;
  return m_thingsboardMQTTClient->publishCounted(topic, payload, qos, retained);
}

mqtt::delivery_token_ptr VarloCloudMQTT::sendToClient(const std::string& payload, bool attributeFlag) {
  // Every queued and direct payload goes out at QoS 1 and retained.
  return handOver(topicFor(attributeFlag), payload, qosAtLeastOnce, true);
}

bool VarloCloudMQTT::publish(const std::string& payload, bool attributeFlag) {
  return publishTracked(payload, attributeFlag, {});
}

bool VarloCloudMQTT::publishTracked(const std::string& payload, bool attributeFlag, HandOverNotice notice) {
  mqtt::delivery_token_ptr token;
  bool handedOver = false;
  {
    // The lock is never waited for; a miss defers the payload rather than blocking the caller.
    std::unique_lock<std::mutex> publishGuard(m_publishLock, std::try_to_lock);
    if (!publishGuard.owns_lock()) {
      // One write per line: payload threads print at the same time.
      std::cout << ("couldn't get publish lock for " + m_authToken + "\n") << std::flush;
      // Returns false even though the payload may still be handed over later; only the notice
      // learns the outcome.
      pushToQueue(payload, attributeFlag, std::move(notice));
      flushWhileFree();
      startRetrySenderOnce();
      return false;
    }
    try {
      token = sendToClient(payload, attributeFlag);
      handedOver = token != nullptr;
    } catch (const std::exception& e) {
      // The library keeps nothing it refused; the payload is dropped here.
      makeLog(emergency, e.what());
    }
    // The notice runs under the publish lock, before the queue is flushed.
    if (notice) notice(handedOver);
    flushQueue();
  }
  // Catches payloads queued after flushQueue swapped the queue out but before the lock was
  // released.
  flushWhileFree();
  if (handedOver) {
    int messageId = token ? token->get_message_id() : -1;
    makeLog(debug, "Pushing data to cloud:  token id: " + std::to_string(messageId) + "  device: " + m_authToken);
  }
  startRetrySenderOnce();
  return handedOver;
}

void VarloCloudMQTT::pushToQueue(const std::string& payload, bool attributeFlag, HandOverNotice notice) {
  HandOverNotice dropped;
  {
    std::lock_guard<std::mutex> queueGuard(m_queueLock);
    makeLog(debug, "pushing data to mqtt queue since publish() is blocked");
    // At 1000 queued, one more push drops the front, so the size stays 1000.
    if (m_queue.size() >= maxQueuedPayloads) {
      makeLog(emergency, "MQTT publish queue full, dropping its oldest payload for " + m_authToken);
      dropped = std::move(m_queue.front().notice);
      m_queue.pop_front();
    }
    m_queue.push_back({attributeFlag, payload, std::move(notice)});
  }
  // The dropped payload's notice runs after the queue lock is released, so it can queue or publish
  // without deadlocking.
  if (dropped) dropped(false);
}

void VarloCloudMQTT::flushQueue() {
  std::deque<QueuedHandOver> pending;
  {
    std::lock_guard<std::mutex> queueGuard(m_queueLock);
    // Taking the whole queue lets sending run without the queue lock; pushes meanwhile land in
    // m_queue for the next flush.
    pending.swap(m_queue);
  }
  for (const auto& [attributeFlag, payload, notice] : pending) {
    std::cout << ("XXX sending queued data " + m_authToken + "\n") << std::flush;
    bool handedOver = false;
    try {
      handedOver = sendToClient(payload, attributeFlag) != nullptr;
    } catch (const std::exception& e) {
      makeLog(emergency, e.what());
    }
    // Each payload's notice fires exactly once here, true or false; an exception counts as false.
    if (notice) notice(handedOver);
  }
}

void VarloCloudMQTT::flushWhileFree() {
  // Each pass empties the queue it swapped; the loop repeats only for payloads that arrived during
  // that pass.
  while (queuedPayloads() > 0) {
    std::unique_lock<std::mutex> publishGuard(m_publishLock, std::try_to_lock);
    // The holder flushes again after it lets go of the lock.
    if (!publishGuard.owns_lock()) return;
    flushQueue();
  }
}

std::size_t VarloCloudMQTT::queuedPayloads() {
  std::lock_guard<std::mutex> queueGuard(m_queueLock);
  return m_queue.size();
}

void VarloCloudMQTT::startRetrySenderOnce() {
  // Only the first caller ever starts the thread, so m_retryList is sent at most once per
  // endpoint.
  if (!m_publishedUnsentMessages.exchange(true)) publishUnsentMessages();
}

void VarloCloudMQTT::publishUnsentMessages() {
  m_retryThread = std::thread([this] {
    nameThisThread("cloud-retry");
    int sent = 0;
    // A multimap iterates keys in ascending order, so entries go oldest time first, without the
    // retained flag.
    for (const auto& [time, entry] : m_retryList) {
      (void)time;
      try {
        handOver(topicFor(entry.first), entry.second, qosAtLeastOnce, false);
      } catch (const std::exception& e) {
        makeLog(emergency, e.what());
      }
      // Pauses after the 20th, 40th and later hand-overs, counting refused ones too.
      if (++sent % retrySenderBurst == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    m_retryList.clear();
  });
}

void VarloCloudMQTT::publishVersion() {
  {
    std::unique_lock<std::mutex> publishGuard(m_publishLock, std::try_to_lock);
    // If another publish holds the lock, no version goes out on this connection.
    if (!publishGuard.owns_lock()) return;
    try {
      // QoS 0 and not retained; an exception is dropped silently.
      handOver(versionTopic, versionAttribute(), 0, false);
    } catch (const std::exception&) {
      // A refused version attribute is sent again at the next connection.
    }
  }
  // A payload that found the lock taken by the version goes out now.
  flushWhileFree();
}

void VarloCloudMQTT::emitStatus(bool connected) {
  if (m_statusObject == nullptr) return;
  // Matches the "b" signature registered in the constructor: one boolean.
  m_statusObject->emitSignal(statusSignal).onInterface(statusInterface).withArguments(connected);
}

void callback::connected(const std::string& cause) {
  try {
    makeLog(notice, "MQTT connected to server:  " + cause);
    // Recorded before the version publish, so the link judge sees the connection even if that
    // publish throws.
    parentDevice->noteConnected();
    parentDevice->publishVersion();
    parentDevice->emitStatus(true);
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("MQTT connected callback: ") + e.what());
  }
}

void callback::connection_lost(const std::string& cause) {
  try {
    makeLog(notice, "MQTT connection lost for device: " + parentDevice->authToken() + " cause: " + cause);
    parentDevice->emitStatus(false);
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("MQTT connection lost callback: ") + e.what());
  }
}

void callback::delivery_complete(mqtt::delivery_token_ptr tok) {
  try {
    // Feeds the link judge's last-delivery time before logging.
    parentDevice->noteDelivery();
    int messageId = tok ? tok->get_message_id() : -1;
    // Two lines every 10 s for as long as the gateway runs: routine, so debug.
    makeLog(debug, "\tDelivery complete for token: " + std::to_string(messageId));
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("MQTT delivery callback: ") + e.what());
  }
}
