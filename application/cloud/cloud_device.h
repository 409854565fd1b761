#pragma once

#include <functional>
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

  // Runs once the payload is known to be with the MQTT client (true) or
  // refused or dropped (false), possibly on another thread and after publish
  // has returned.
  using HandOverNotice = std::function<void(bool handedOver)>;
  // publish, with the notice. An endpoint that hands payloads over later than
  // publish returns overrides this; the others get this one.
  virtual bool publishTracked(const std::string& payload, bool attributeFlag, HandOverNotice notice) {
    const bool handedOver = publish(payload, attributeFlag);
    if (notice) notice(handedOver);
    return handedOver;
  }
};
