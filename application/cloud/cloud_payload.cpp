#include "application/cloud/cloud_payload.h"

std::string compactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CloudPayload::addKey(const std::string& serial, const char* firstSeparator, const char* laterSeparator) {
  const bool first = text.empty();
  text += first ? "{" : ",";
  // Quoted and escaped by the JSON library: an ordinary serial comes out
  // byte for byte, a quote in one cannot break the payload.
  text += compactJson(serial);
  text += first ? firstSeparator : laterSeparator;
}

void CloudPayload::addTelemetry(const std::string& serial, const std::string& timeStamp,
                                const nlohmann::json& values) {
  addTelemetry(serial, {{timeStamp, values}});
}

void CloudPayload::addTelemetry(const std::string& serial, const std::vector<Idevice::TimedReadings>& readings) {
  addKey(serial, ": [", ":[");
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) text += ",";
    text += "{\"ts\":" + readings[i].timeStamp + ",\"values\":" + compactJson(readings[i].values) + "}";
  }
  text += "]";
}

void CloudPayload::addAttributes(const std::string& serial, const nlohmann::json& attributes) {
  addKey(serial, ": ", ":");
  text += compactJson(attributes);
}
