#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct SettingNumber {
  uint64_t value;
  // The stored value equals the file's value: not clamped, no fraction
  // dropped, not a boolean.
  bool exact;
};

// Reads a numeric setting of the main configuration file into 0..max: any
// JSON number, a fraction dropped; true and false as 1 and 0 when
// acceptBoolean. A number outside the range is clamped to it and logged at
// level 4 with the key, rather than cut to its low bits. Any other JSON type
// raises the JSON library's type_error.
SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t max,
                                bool acceptBoolean);
