/*
 * Builds the gateway's MQTT client: the library's asynchronous client is created with options that
 * accept and persist messages while disconnected. It is backed by the store base, which is
 * constructed before it, and its publish routes the library's delivery reports to PublishReports.
 */
#include "application/cloud/varlo_mqtt_client.h"

#include "application/logging.h"

namespace {

// Accepts messages while disconnected, also before the first connection. It buffers up to
// `capacity` of them, drops the oldest when full, restores persisted messages at creation and
// persists QoS 0 messages too.
mqtt::create_options clientCreateOptions(long capacity) {
  mqtt::create_options options;
  options.set_send_while_disconnected(true, true);
  options.set_max_buffered_messages(static_cast<int>(capacity));
  options.set_delete_oldest_messages(true);
  options.set_restore_messages(true);
  options.set_persist_qos0(true);
  return options;
}

}  // namespace

// Bases are built in declaration order, so ClientStore precedes mqtt::async_client and `&store_`
// names a constructed store when the library restores from it.
VarloMQTTClient::VarloMQTTClient(const std::string& serverAddress, const std::string& clientId,
                                 const std::string& persistenceDirectory, long capacity)
    : ClientStore(persistenceDirectory),
      mqtt::async_client(serverAddress, clientId, clientCreateOptions(capacity), &store_),
      persistenceDirectory_(persistenceDirectory),
      capacity_(capacity) {
  makeLog(notice, "VarloMQTTClient::VarloMQTTClient(const string&, const string&)");
}

// The store counts it as the library writes it, before publish returns.
mqtt::delivery_token_ptr VarloMQTTClient::publishCounted(const std::string& topic, const std::string& payload,
                                                         int qos, bool retained) {
  // Passing `*this` as the action listener sends each token's success or failure to
  // PublishReports; no user context is attached.
  return publish(topic, payload.data(), payload.size(), qos, retained, nullptr, *this);
}
