#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mqtt/async_client.h>

struct RecordedMessage {
  std::string topic;
  std::string payload;
  int qos;
  bool retained;
};

// Subscribes to every topic of a broker over TLS and keeps what arrives, at
// the QoS it was published with. Its session outlives broker restarts, so
// nothing published while it reconnects is missed.
class MqttRecorder : public virtual mqtt::callback, public virtual mqtt::iaction_listener {
 public:
  MqttRecorder(const std::string& uri, const std::string& caFile, const std::string& clientId);
  ~MqttRecorder() override;

  std::vector<RecordedMessage> messages();
  // Waits until `done` holds for the messages so far; false on time-out.
  bool waitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& done,
               std::chrono::milliseconds timeout);

  void connected(const std::string& cause) override;
  void message_arrived(mqtt::const_message_ptr message) override;
  void on_success(const mqtt::token& token) override;
  void on_failure(const mqtt::token&) override {}

 private:
  mqtt::iaction_listener& subscription_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<RecordedMessage> messages_;
  bool subscribed_ = false;
  // Last, so destroyed first: its callbacks use the members above.
  mqtt::async_client client_;
};

// The retained message of `topic` as a newcomer gets it, or nothing.
std::vector<RecordedMessage> retainedMessages(const std::string& uri, const std::string& caFile,
                                              const std::string& clientId);
