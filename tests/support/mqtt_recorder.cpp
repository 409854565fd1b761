#include "support/mqtt_recorder.h"

#include <stdexcept>
#include <thread>

namespace {

mqtt::connect_options recorderOptions(const std::string& caFile, bool cleanSession) {
  mqtt::ssl_options ssl;
  ssl.set_trust_store(caFile);
  mqtt::connect_options options;
  options.set_ssl(ssl);
  options.set_clean_session(cleanSession);
  options.set_automatic_reconnect(1, 1);
  options.set_connect_timeout(5);
  return options;
}

}  // namespace

MqttRecorder::MqttRecorder(const std::string& uri, const std::string& caFile, const std::string& clientId)
    : subscription_(*this), client_(uri, clientId) {
  client_.set_callback(*this);
  client_.connect(recorderOptions(caFile, false))->wait();
  std::unique_lock<std::mutex> guard(lock_);
  if (!arrived_.wait_for(guard, std::chrono::seconds(10), [this] { return subscribed_; }))
    throw std::runtime_error("recorder did not subscribe");
}

// The library refuses to disable the callbacks (and to disconnect) while it
// connects, as it does when a test ends while the recorder reconnects (its
// broker stopped or restarted just before): neither may throw out of here.
// Callbacks that still come find the members alive, since the client is
// destroyed before them.
MqttRecorder::~MqttRecorder() {
  try {
    client_.disable_callbacks();
  } catch (const std::exception&) {
  }
  try {
    client_.disconnect()->wait_for(std::chrono::seconds(2));
  } catch (const std::exception&) {
  }
}

// Runs on the library's thread, which also delivers the subscription's
// answer: waiting here would never end.
void MqttRecorder::connected(const std::string&) {
  try {
    client_.subscribe("#", 2, nullptr, subscription_);
  } catch (const std::exception&) {
  }
}

void MqttRecorder::on_success(const mqtt::token&) {
  std::lock_guard<std::mutex> guard(lock_);
  subscribed_ = true;
  arrived_.notify_all();
}

void MqttRecorder::message_arrived(mqtt::const_message_ptr message) {
  std::lock_guard<std::mutex> guard(lock_);
  messages_.push_back({message->get_topic(), message->to_string(), message->get_qos(), message->is_retained()});
  arrived_.notify_all();
}

std::vector<RecordedMessage> MqttRecorder::messages() {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

bool MqttRecorder::waitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& done,
                           std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, timeout, [&] { return done(messages_); });
}

std::vector<RecordedMessage> retainedMessages(const std::string& uri, const std::string& caFile,
                                              const std::string& clientId) {
  mqtt::async_client client(uri, clientId);
  client.start_consuming();
  client.connect(recorderOptions(caFile, true))->wait();
  client.subscribe("#", 2)->wait();
  std::vector<RecordedMessage> retained;
  mqtt::const_message_ptr message;
  while (client.try_consume_message_for(&message, std::chrono::milliseconds(500))) {
    if (message) retained.push_back({message->get_topic(), message->to_string(), message->get_qos(), message->is_retained()});
  }
  client.disconnect()->wait();
  return retained;
}
