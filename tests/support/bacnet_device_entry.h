#pragma once

// The entries of "bacnetDevices" in tuko.json, as tests load them or hand
// them to the gateway: a remote device and the objects it has polled. Every
// test builds them here, so a change to their shape is made once.
//
//   deviceEntry("1234", "BAC-1", false, {objectRef("Temp", "analog-input", 1, {85, 117}), objectRef("Fan")})

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// One object: its name, its type as the file writes it, its instance, the
// properties polled and the COV increment (a text, as the file holds it), at
// priority 8.
inline nlohmann::json objectRef(const std::string& name, const std::string& type = "analog-input", int instance = 1,
                                const std::vector<int>& properties = {85}, const std::string& cov = "0") {
  return {{"property", properties}, {"object-instance", instance}, {"name", name},
          {"object-type", type},    {"priority", 8},             {"cov", cov}};
}

// One device: its instance (a text, as the file holds it), its serial
// number, whether its objects are taken by COV, and its objects (an array).
inline nlohmann::json deviceEntry(const std::string& instance, const std::string& serial, bool covEnabled,
                                  nlohmann::json objects) {
  return {{"deviceinstance", instance},
          {"isCovEnabled", covEnabled},
          {"serialnumber", serial},
          {"objproprefs", std::move(objects)}};
}
