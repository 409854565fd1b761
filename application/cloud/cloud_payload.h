#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/idevice.h"

// One gateway payload of a batch, keyed by device serial number. Wire format,
// without white space but the one blank after the first key:
//   telemetry  {"S1": [{"ts":T1,"values":V1}],"S2":[{"ts":T2,"values":V2},{"ts":T3,"values":V3}]}
//   attributes {"S1": A1,"S2":A2}
class CloudPayload {
 public:
  // `timeStamp` is inserted as it stands: decimal milliseconds since the epoch.
  void addTelemetry(const std::string& serial, const std::string& timeStamp, const nlohmann::json& values);
  // Several readings of one device, each under its own time, in the order given.
  void addTelemetry(const std::string& serial, const std::vector<Idevice::TimedReadings>& readings);
  void addAttributes(const std::string& serial, const nlohmann::json& attributes);

  bool empty() const { return text.empty(); }
  // The finished payload; only meaningful when not empty.
  std::string finish() const { return text + "}"; }

 private:
  void addKey(const std::string& serial, const char* firstSeparator, const char* laterSeparator);

  std::string text;
};

// The library's compact form: no white space, members in key order. Invalid
// UTF-8 is replaced instead of raised, so one bad text cannot stop a batch.
std::string compactJson(const nlohmann::json& value);
