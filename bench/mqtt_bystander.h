#pragma once

// A second MQTT client of the process, standing for the gateway's people
// counters on their local broker: the MQTT library holds one process-wide
// lock, so whatever one client does under it (the cloud client restoring
// its store as it is made) every other client waits for. The bystander has
// a TLS mosquitto of its own that runs normally and publishes a small QoS 1
// message every few milliseconds on a thread of its own; each publish's
// start, the return of the publish call and its delivery (the broker's
// acknowledgement reported) are kept, to be looked at over a span of time.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <deque>
#include <thread>

#include <mqtt/iaction_listener.h>

#include "application/cloud/varlo_mqtt_client.h"
#include "support/tls_broker.h"

class MqttBystander : private mqtt::iaction_listener {
 public:
  using Clock = std::chrono::steady_clock;

  // Over a span, in milliseconds: the longest time between two deliveries
  // in a row, the longest from a publish's start to its delivery, the
  // longest publish call; of those that overlap the span and end by
  // `endsBy`, one not over yet counting until now. A span before another
  // ends by the other's start, so that a gap both overlap counts in one.
  struct Figures {
    double longestGapMs = 0;
    double longestLatencyMs = 0;
    double longestCallMs = 0;
    std::size_t delivered = 0;  // inside the span
  };

  // Starts the broker, connects and publishes until destroyed; throws when
  // the broker cannot be started or reached.
  MqttBystander();
  ~MqttBystander() override;
  MqttBystander(const MqttBystander&) = delete;
  MqttBystander& operator=(const MqttBystander&) = delete;

  Figures over(Clock::time_point from, Clock::time_point to,
               Clock::time_point endsBy = Clock::time_point::max()) const;
  // Waits until every publish started before `to` is delivered and one
  // more delivery came after it, at most `limit`; whether that happened.
  bool settle(Clock::time_point to, std::chrono::milliseconds limit) const;

 private:
  struct Publish {
    Clock::time_point started;
    Clock::time_point returned;
    Clock::time_point delivered;
    bool returnedYet = false;
    bool deliveredYet = false;
  };

  void publishLoop();
  void on_success(const mqtt::token& token) override;
  void on_failure(const mqtt::token&) override {}

  TlsBroker broker_;
  mutable std::mutex mutex_;
  // A deque: growing it never moves what the library's thread may be
  // writing, nor stalls that thread behind a copy.
  std::deque<Publish> publishes_;
  VarloMQTTClient client_;
  bool stopping_ = false;  // under mutex_
  std::thread thread_;
};
