#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

struct SettingNumber {
  uint64_t value;
  // The stored value equals the file's value: not clamped, no fraction
  // dropped, not a boolean.
  bool exact;
};

// Numeric settings of the settings files: any JSON number, a fraction
// dropped; true and false as 1 and 0 when acceptBoolean. Any other JSON type
// raises the JSON library's type_error.

// A number outside min..max is clamped to the range and logged at level 4
// with the key, rather than cut to its low bits.
SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                                bool acceptBoolean);
// The same from 0.
SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t max,
                                bool acceptBoolean);
// The same without logging, for a setting whose line depends on what is
// read after it: `line` gets the line (empty when the value lies within the
// range).
SettingNumber clampSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                                 bool acceptBoolean, std::string& line);

// For settings where no nearby value would do (an address, a port, a unit id):
// a number outside min..max raises SettingOutOfRange naming the key, the value
// and the range.
class SettingOutOfRange : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
uint64_t requireSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                              bool acceptBoolean);

// For a setting taken exactly as written or not at all (the gateway's own
// identity, where a nearby value would be another device's): a whole number
// within min..max. Outside the range, a fraction or a boolean raises
// SettingOutOfRange naming the key, the value and the range; any other JSON
// type raises the JSON library's type_error.
uint64_t requireExactSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max);
