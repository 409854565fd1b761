#include "application/varlo_mqtt_client.h"

#include "application/logging.h"

namespace {

mqtt::create_options clientCreateOptions() {
  mqtt::create_options options;
  options.set_send_while_disconnected(true, true);
  options.set_max_buffered_messages(VarloMQTTClient::maxBufferedMessages);
  options.set_delete_oldest_messages(true);
  options.set_restore_messages(true);
  options.set_persist_qos0(true);
  return options;
}

}  // namespace

VarloMQTTClient::VarloMQTTClient(const std::string& serverAddress, const std::string& clientId,
                                 const std::string& persistenceDirectory)
    : mqtt::async_client(serverAddress, clientId, clientCreateOptions(), persistenceDirectory),
      persistenceDirectory_(persistenceDirectory) {
  makeLog(notice, "VarloMQTTClient::VarloMQTTClient(const string&, const string&)");
}

// Every message handed over holds a delivery token until the broker has it,
// whether it waits in the buffer or is in flight.
bool VarloMQTTClient::bufferFull() const {
  return get_pending_delivery_tokens().size() >= static_cast<std::size_t>(maxBufferedMessages);
}
