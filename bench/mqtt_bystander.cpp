/*
 * Publishes a 16-octet QoS 1 message every 5 ms from its own thread and records, for each publish,
 * when it started, when the publish call returned and when on_success reported its delivery. All
 * three times sit in one deque under one mutex, which is shared by the publishing thread, the
 * library's callback thread and the readers over and settle. The destructor joins the thread
 * before it disconnects, so no publish is issued after the disconnect.
 */
#include "mqtt_bystander.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <mqtt/connect_options.h>
#include <mqtt/ssl_options.h>

namespace {

using namespace std::chrono_literals;

// A few milliseconds apart: fine enough to see a stall of tens of
// milliseconds, light enough to leave a quota of 20 % of a core to the
// client being made.
constexpr auto publishPeriod = 5ms;
const std::string topic = "site/bystander";

// Fractional milliseconds, e.g. 2500 µs gives 2.5.
double ms(MqttBystander::Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// As the gateway connects a people counter to its local broker
// (mqtt_device.cpp).
mqtt::connect_options localBrokerOptions(const std::string& trustStore) {
  mqtt::connect_options options;
  mqtt::ssl_options ssl;
  ssl.set_trust_store(trustStore);
  options.set_ssl(ssl);
  options.set_clean_session(false);
  options.set_keep_alive_interval(300s);
  return options;
}

}  // namespace

// The initializer uses broker_, so broker_ must stay declared before client_ in the header.
MqttBystander::MqttBystander() : client_(broker_.uri(), "BYSTANDER", broker_.persistenceDirectory()) {
  client_.connect(localBrokerOptions(broker_.caFile()))->wait();
  // The thread starts only once the connect has completed, so the first publish goes to a
  // connected client.
  thread_ = std::thread([this] { publishLoop(); });
}

MqttBystander::~MqttBystander() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  thread_.join();
  try {
    client_.disconnect()->wait();
  } catch (const mqtt::exception&) {
    // The broker goes with this object anyway.
  }
}

void MqttBystander::publishLoop() {
  const std::string payload(16, 'p');
  auto next = Clock::now();
  for (;;) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The entry exists before publish is called, so an on_success that arrives before the call
      // returns still finds it.
      index = publishes_.size();
      publishes_.push_back(Publish{});
      publishes_.back().started = Clock::now();
    }
    try {
      // The entry's index travels as the token's user context, and *this is the listener that
      // receives the delivery.
      client_.publish(topic, payload.data(), payload.size(), 1, false, reinterpret_cast<void*>(index), *this);
    } catch (const mqtt::exception&) {
      // Never delivered: it shows as a latency that grows to the end.
    }
    {
      std::lock_guard lock(mutex_);
      publishes_[index].returned = Clock::now();
      publishes_[index].returnedYet = true;
    }
    // Paced, not caught up: after a stall it goes on at its own rate.
    next = std::max(next + publishPeriod, Clock::now());
    std::this_thread::sleep_until(next);
  }
}

void MqttBystander::on_success(const mqtt::token& token) {
  const auto now = Clock::now();
  const auto index = reinterpret_cast<std::uintptr_t>(token.get_user_context());
  std::lock_guard lock(mutex_);
  publishes_[index].delivered = now;
  publishes_[index].deliveredYet = true;
}

MqttBystander::Figures MqttBystander::over(Clock::time_point from, Clock::time_point to,
                                           Clock::time_point endsBy) const {
  const auto now = Clock::now();
  // An interval counts when it overlaps [from, to] and ends by endsBy.
  const auto counts = [&](Clock::time_point start, Clock::time_point end) {
    return start <= to && end >= from && end <= endsBy;
  };
  Figures figures;
  std::vector<Clock::time_point> deliveries;
  std::lock_guard lock(mutex_);
  for (const Publish& publish : publishes_) {
    // Deliveries are collected before the skip below, so publishes started after `to` still bound
    // the gaps.
    if (publish.deliveredYet) deliveries.push_back(publish.delivered);
    if (publish.started > to) continue;
    const auto delivered = publish.deliveredYet ? publish.delivered : now;
    const auto returned = publish.returnedYet ? publish.returned : now;
    if (counts(publish.started, delivered))
      figures.longestLatencyMs = std::max(figures.longestLatencyMs, ms(delivered - publish.started));
    if (counts(publish.started, returned))
      figures.longestCallMs = std::max(figures.longestCallMs, ms(returned - publish.started));
  }
  std::sort(deliveries.begin(), deliveries.end());
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    if (deliveries[i] >= from && deliveries[i] <= to) ++figures.delivered;
    // Deliveries at 100 ms and 160 ms with a span of [150, 200] give a 60 ms gap that counts.
    if (i > 0 && counts(deliveries[i - 1], deliveries[i]))
      figures.longestGapMs = std::max(figures.longestGapMs, ms(deliveries[i] - deliveries[i - 1]));
  }
  // A standstill that goes on counts until now.
  if (!deliveries.empty() && counts(deliveries.back(), now))
    figures.longestGapMs = std::max(figures.longestGapMs, ms(now - deliveries.back()));
  return figures;
}

bool MqttBystander::settle(Clock::time_point to, std::chrono::milliseconds limit) const {
  const auto giveUp = Clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      bool allDelivered = true;
      bool oneAfter = false;
      for (const Publish& publish : publishes_) {
        // Only publishes started by `to` must be delivered; any later delivery satisfies oneAfter.
        if (publish.started <= to) allDelivered = allDelivered && publish.deliveredYet;
        oneAfter = oneAfter || (publish.deliveredYet && publish.delivered > to);
      }
      if (allDelivered && oneAfter) return true;
    }
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
}
