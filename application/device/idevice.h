#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A field device as the cloud publisher sees it. Each device decides what is
// due; every call may consume what it returns (clear change marks, take a
// queued record), so the publisher asks each question once per pass.
class Idevice {
 public:
  virtual ~Idevice() = default;

  // Readings due, as an object of name -> value, or null when nothing is due.
  virtual nlohmann::json GetTeleMetryData() const = 0;

  // Readings with the time they were taken at: decimal milliseconds since
  // the epoch.
  struct TimedReadings {
    std::string timeStamp;
    nlohmann::json values;
  };
  // The readings due, each set under the time it stands for, oldest first;
  // empty when nothing is due. Takes what it returns as GetTeleMetryData
  // does; by default it is GetTeleMetryData's readings under GetTimeStamp.
  // The publisher asks this, not GetTeleMetryData, so that a device whose
  // readings carry times of their own can give each its own.
  virtual std::vector<TimedReadings> TakeTelemetry() const {
    nlohmann::json values = GetTeleMetryData();
    if (values.is_null()) return {};
    std::vector<TimedReadings> readings;
    readings.push_back({GetTimeStamp(), std::move(values)});
    return readings;
  }
  // Attributes due, as an object, or null.
  virtual nlohmann::json GetAttributeData() const = 0;
  // Time of the readings just returned: decimal milliseconds since the epoch.
  virtual std::string GetTimeStamp() const = 0;
  // Called right after TakeTelemetry returned readings: a notice that the
  // publisher runs once the payload carrying them was handed to the MQTT
  // library (true) or refused (false), or nothing for a device that does not
  // need to know.
  virtual std::function<void(bool handedOver)> TelemetryHandOver() const { return {}; }

  void SetSerialNumber(const std::string& serial) { serialNumber = serial; }
  std::string GetSerialNumber() const { return serialNumber; }

 protected:
  // The device's key in cloud payloads; set before publishing starts.
  std::string serialNumber;
};
