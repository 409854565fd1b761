/*
 * Reads back what the sandbox broker received, per serial number. contents flattens one message
 * into member objects for a serial, handling both the telemetry array shape and the attribute
 * object shape. The two public functions fold those results over every received message in arrival
 * order.
 */
#include "support/cloud_payloads.h"

namespace {

using nlohmann::json;

// The members one payload carries for a serial number, entry by entry.
std::vector<json> contents(const MqttMessage& message, const std::string& topic, const std::string& serial) {
  std::vector<json> out;
  if (message.topic != topic) return out;
  json payload = json::parse(message.payload, nullptr, false);
  if (!payload.is_object()) return out;
  for (auto& [key, content] : payload.items()) {
    // An empty serial takes every key of the payload.
    if (!serial.empty() && key != serial) continue;
    if (content.is_array()) {
      // Telemetry entries without "values" add an empty object; content that is neither an array
      // nor an object is skipped.
      for (auto& entry : content) out.push_back(entry.value("values", json::object()));
    } else if (content.is_object()) {
      out.push_back(content);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, json> receivedBySerial(const Sandbox& box, const std::string& topic) {
  std::map<std::string, json> found;
  for (const auto& message : box.messages()) {
    json payload = json::parse(message.payload, nullptr, false);
    if (message.topic != topic || !payload.is_object()) continue;
    for (auto& [serial, content] : payload.items())
      for (const json& members : contents(message, topic, serial)) found[serial].update(members);
  }
  return found;
}

std::vector<json> receivedValues(const Sandbox& box, const std::string& topic, const std::string& serial,
                                 const std::string& key) {
  std::vector<json> out;
  for (const auto& message : box.messages())
    for (const json& members : contents(message, topic, serial))
      if (members.contains(key)) out.push_back(members[key]);
  return out;
}
