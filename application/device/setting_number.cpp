#include "application/device/setting_number.h"

#include <cmath>

#include "application/logging.h"

namespace {

// 2^64: the first double that no uint64_t can hold.
constexpr double unsignedLimit = 18446744073709551616.0;

enum class Side { within, below, above };

SettingNumber fit(const std::string& key, const nlohmann::json& value, uint64_t number, Side side, bool exact,
                  uint64_t max) {
  if (side == Side::within && number <= max) return {number, exact};
  const uint64_t clamped = side == Side::below ? 0 : max;
  makeLog(warning, "Setting \"" + key + "\": " + value.dump() + " is out of range 0 to " + std::to_string(max) +
                       "; using " + std::to_string(clamped) + ".");
  return {clamped, false};
}

SettingNumber fitFloat(const std::string& key, const nlohmann::json& value, uint64_t max) {
  const double number = value.get<double>();
  const double whole = std::trunc(number);
  const bool exact = whole == number;
  if (whole < 0) return fit(key, value, 0, Side::below, false, max);
  if (whole >= unsignedLimit) return fit(key, value, max, Side::above, false, max);
  return fit(key, value, static_cast<uint64_t>(whole), Side::within, exact, max);
}

}  // namespace

SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t max,
                                bool acceptBoolean) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return fit(key, value, value.get<uint64_t>(), Side::within, true, max);
    case nlohmann::json::value_t::number_integer: {
      const int64_t number = value.get<int64_t>();
      if (number < 0) return fit(key, value, 0, Side::below, false, max);
      return fit(key, value, static_cast<uint64_t>(number), Side::within, true, max);
    }
    case nlohmann::json::value_t::number_float:
      return fitFloat(key, value, max);
    case nlohmann::json::value_t::boolean:
      if (acceptBoolean) return fit(key, value, value.get<bool>() ? 1 : 0, Side::within, false, max);
      break;
    default:
      break;
  }
  // Lets the library describe the type error ("type must be number, but is ...").
  return {value.get<uint64_t>(), true};
}
