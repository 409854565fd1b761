#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The member of a settings object, or null when the object is null or has no
// such member; never inserts anything. Any other value (an array, a scalar)
// raises the JSON library's type_error, as reading a member of it would.
inline const nlohmann::json& memberOrNull(const nlohmann::json& object, const std::string& key) {
  static const nlohmann::json absent;
  if (object.is_null()) return absent;
  if (!object.is_object()) return object.at(key);
  auto it = object.find(key);
  return it == object.end() ? absent : *it;
}
