#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "application/device/mqtt/mqtt_device.h"

// A people counter on the local broker: takes the "Occupancy" count out of
// messages on "live_counts" topics and offers it as "people_count" when it
// changed, and again every force-push interval when it did not.
class PeopleCounter : public MQTTDevice {
 public:
  explicit PeopleCounter(VarloMQTTClient* mqttClient, const std::string& trustStore = piLocalBrokerCaFile);
  ~PeopleCounter() override;

  nlohmann::json GetTeleMetryData() const override;
  nlohmann::json GetAttributeData() const override;
  std::string GetTimeStamp() const override;

  // Payload: {"counts":[{"name":"Occupancy","count":12}, ...]}. Anything else
  // on a "live_counts" topic is logged and dropped.
  void decodeJson(const std::string& topic, const std::string& msg) override;

  void setForcePushTimeout(uint32_t seconds);

  // Where the force-push interval reads the time: the steady clock unless
  // set otherwise.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void setClock(Clock clock);

 private:
  void takeOccupancy(const nlohmann::json& count);

  // Seconds after which an unchanged count is offered again.
  uint32_t forcePushTimeout = 60;
  Clock now = std::chrono::steady_clock::now;
  mutable std::atomic<bool> dataChanged{false};
  // When the count last changed or was offered.
  mutable std::chrono::steady_clock::time_point dataChangedAt{};
  // Telemetry key (empty until a first count was taken) and the last count.
  std::pair<std::string, uint32_t> message{"", 0};
  mutable std::string dataTimeStamp;
  // Guards everything above between the consuming and the publishing thread.
  mutable std::mutex dataLock;
};
