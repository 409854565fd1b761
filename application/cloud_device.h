#pragma once

#include <string>

// The cloud endpoint as the cloud publisher sees it.
class CloudDevice {
 public:
  virtual ~CloudDevice() = default;

  // Starts connecting and returns at once.
  virtual void connect() {}
  // True when the payload was handed to the MQTT client; `attributeFlag`
  // selects the attribute topic instead of the telemetry topic.
  virtual bool publish(const std::string& payload, bool attributeFlag) {
    (void)payload;
    (void)attributeFlag;
    return true;
  }
  virtual void disconnect() {}
};
