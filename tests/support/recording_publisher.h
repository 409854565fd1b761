#pragma once

// The cloud publisher over a RecordingEndpoint, for payload texts without a
// broker:
//
//   RecordingPublisher publisher;
//   RecordingPublisher::Payloads sent = publisher.publishOnce({&device});
//
// publishOnce runs one pass over the devices and returns every payload the
// endpoint was handed so far (text, attribute flag), sorted.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/cloud/cloud_manager.h"
#include "support/test_devices.h"

inline CloudSettings cloudSettingsWithToken() {
  return {.token = "TOKEN", .telemetryTopic = "v1/gateway/telemetry", .attributeTopic = "v1/gateway/attributes",
          .cloudInstance = "ssl://broker.example:8883"};
}

struct RecordingPublisher {
  using Payloads = std::vector<std::pair<std::string, bool>>;

  explicit RecordingPublisher(CloudSettings settings = cloudSettingsWithToken(),
                              std::chrono::milliseconds devicePeriod = std::chrono::seconds(10),
                              std::chrono::milliseconds wirelessPeriod = std::chrono::seconds(1))
      : manager([settings] { return settings; },
                [this](const CloudSettings& s) {
                  ++factoryCalls;
                  return std::make_unique<RecordingEndpoint>(s);
                },
                devicePeriod, wirelessPeriod) {}

  RecordingEndpoint& endpoint() { return *manager.getCloudDevice().at(0); }

  Payloads publishOnce(const std::vector<Idevice*>& devices) {
    if (manager.getCloudDevice().empty()) manager.CreateCloudDevice();
    manager.fetchAndPublish(devices);
    manager.waitForPendingPublishes();
    Payloads payloads = endpoint().payloads();
    std::sort(payloads.begin(), payloads.end());
    return payloads;
  }

  int factoryCalls = 0;
  CloudManager<RecordingEndpoint> manager;
};
