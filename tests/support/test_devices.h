/*
 * Test doubles for the gateway's device and cloud interfaces: one field device with fixed answers,
 * one that returns an increasing reading, and a cloud endpoint that stores each payload instead of
 * sending it. Call counters are atomics and the stored payloads sit behind a lock, because the
 * code under test may call these from its own threads while the test reads them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/cloud/cloud_device.h"
#include "application/cloud/cloud_settings.h"
#include "application/device/idevice.h"

// A field device with fixed answers that counts how often it is asked.
class ScriptedDevice : public Idevice {
 public:
  ScriptedDevice(std::string serial, nlohmann::json telemetry, nlohmann::json attributes,
                 std::string timeStamp = "1234")
      : telemetry_(std::move(telemetry)), attributes_(std::move(attributes)), timeStamp_(std::move(timeStamp)) {
    SetSerialNumber(serial);
  }
  nlohmann::json GetTeleMetryData() const override {
    ++telemetryCalls;
    return telemetry_;
  }
  nlohmann::json GetAttributeData() const override {
    ++attributeCalls;
    return attributes_;
  }
  std::string GetTimeStamp() const override {
    ++timeStampCalls;
    return timeStamp_;
  }

  // These are mutable because the overridden getters are const; each getter adds one per call, so
  // a test can check how often a pass polled the device.
  mutable std::atomic<int> telemetryCalls{0};
  mutable std::atomic<int> attributeCalls{0};
  mutable std::atomic<int> timeStampCalls{0};

 private:
  nlohmann::json telemetry_;
  nlohmann::json attributes_;
  std::string timeStamp_;
};

// A field device with a fresh numbered reading {"n":k} at every pass.
class NumberedDevice : public Idevice {
 public:
  NumberedDevice(std::string serial, long first) : next_(first) { SetSerialNumber(serial); }
  nlohmann::json GetTeleMetryData() const override {
    std::lock_guard<std::mutex> guard(lock_);
    // Post-increment: the first reading carries `first`, the next first+1, and so on; the mutex
    // stops two concurrent calls from getting the same number.
    return {{"n", next_++}};
  }
  // Returns JSON null rather than an empty object as its attribute data.
  nlohmann::json GetAttributeData() const override { return nullptr; }
  std::string GetTimeStamp() const override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Wall-clock milliseconds since the epoch, as decimal text, so the time stamp moves on between
    // passes, unlike ScriptedDevice's fixed one.
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }

 private:
  mutable std::mutex lock_;
  mutable long next_;
};

// A cloud endpoint that keeps every payload it is handed.
class RecordingEndpoint : public CloudDevice {
 public:
  explicit RecordingEndpoint(const CloudSettings& settings) : settings(settings) {}
  void connect() override { ++connects; }
  bool publish(const std::string& payload, bool attributeFlag) override {
    std::lock_guard<std::mutex> guard(lock);
    published.emplace_back(payload, attributeFlag);
    // Always reports success, so the caller never sees a failed publish from this endpoint.
    return true;
  }
  std::vector<std::pair<std::string, bool>> payloads() {
    std::lock_guard<std::mutex> guard(lock);
    return published;
  }

  CloudSettings settings;
  std::atomic<int> connects{0};

 private:
  std::mutex lock;
  std::vector<std::pair<std::string, bool>> published;
};
