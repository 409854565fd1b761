/*
 * Turns JSON setting values into bounded unsigned numbers. wholeNumber sorts any number, and a
 * boolean when allowed, into within 0..2^64-1, below or above, with an exactness flag. The readers
 * differ only in what they do outside min..max. clampSettingNumber and readSettingNumber take the
 * nearer bound and produce a line. requireSettingNumber throws. requireExactSettingNumber also
 * throws on fractions and booleans.
 */
#include "application/device/setting_number.h"

#include <cmath>

#include "application/logging.h"

namespace {

// 2^64: the first double that no uint64_t can hold.
constexpr double unsignedLimit = 18446744073709551616.0;

// The whole number a JSON value stands for, or on which side of 0..2^64-1 it
// lies.
struct WholeNumber {
  enum Side { within, below, above } side;
  uint64_t number;
  // False when a fraction was dropped or the value came from a boolean; it is only read when side
  // is within.
  bool exact;
};

WholeNumber wholeNumber(const nlohmann::json& value, bool acceptBoolean) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return {WholeNumber::within, value.get<uint64_t>(), true};
    case nlohmann::json::value_t::number_integer: {
      const int64_t number = value.get<int64_t>();
      if (number < 0) return {WholeNumber::below, 0, false};
      return {WholeNumber::within, static_cast<uint64_t>(number), true};
    }
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      // Truncation goes toward zero. 3.9 gives 3, and -0.5 gives -0, which is not below 0, so -0.5
      // reads as 0, within but not exact.
      const double whole = std::trunc(number);
      if (whole < 0) return {WholeNumber::below, 0, false};
      // The check is a negated less-than, so NaN, for which every comparison is false, also lands
      // above.
      if (!(whole < unsignedLimit)) return {WholeNumber::above, 0, false};
      return {WholeNumber::within, static_cast<uint64_t>(whole), whole == number};
    }
    case nlohmann::json::value_t::boolean:
      // A boolean is never exact, so requireExactSettingNumber refuses true and false as not
      // whole.
      if (acceptBoolean) return {WholeNumber::within, value.get<bool>() ? 1u : 0u, false};
      break;
    default:
      break;
  }
  // Lets the library describe the type error ("type must be number, but is ...").
  return {WholeNumber::within, value.get<uint64_t>(), true};
}

std::string outOfRange(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max) {
  return "Setting \"" + key + "\": " + value.dump() + " is out of range " + std::to_string(min) + " to " +
         std::to_string(max);
}

std::string notWhole(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max) {
  return "Setting \"" + key + "\": " + value.dump() + " is not a whole number from " + std::to_string(min) + " to " +
         std::to_string(max);
}

}  // namespace

SettingNumber clampSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                                 bool acceptBoolean, std::string& line) {
  line.clear();
  const WholeNumber whole = wholeNumber(value, acceptBoolean);
  if (whole.side == WholeNumber::within && whole.number >= min && whole.number <= max)
    return {whole.number, whole.exact};
  // Below 0 or below min gives min; above 2^64-1 or above max gives max. With min 10 and max 20,
  // 25.7 truncates to 25 and becomes 20, logged as "...25.7 is out of range 10 to 20; using 20."
  const bool low = whole.side == WholeNumber::below || (whole.side == WholeNumber::within && whole.number < min);
  const uint64_t clamped = low ? min : max;
  line = outOfRange(key, value, min, max) + "; using " + std::to_string(clamped) + ".";
  // A clamped value is never exact, even when the file's number was whole, so callers do not
  // record it as the file's own value.
  return {clamped, false};
}

SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                                bool acceptBoolean) {
  std::string line;
  const SettingNumber number = clampSettingNumber(key, value, min, max, acceptBoolean, line);
  if (!line.empty()) makeLog(warning, line);
  return number;
}

SettingNumber readSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t max,
                                bool acceptBoolean) {
  return readSettingNumber(key, value, 0, max, acceptBoolean);
}

uint64_t requireSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max,
                              bool acceptBoolean) {
  const WholeNumber whole = wholeNumber(value, acceptBoolean);
  // A fraction within range is accepted here truncated: 7.9 for a 0..10 setting returns 7.
  if (whole.side != WholeNumber::within || whole.number < min || whole.number > max)
    throw SettingOutOfRange(outOfRange(key, value, min, max));
  return whole.number;
}

uint64_t requireExactSettingNumber(const std::string& key, const nlohmann::json& value, uint64_t min, uint64_t max) {
  const WholeNumber whole = wholeNumber(value, /*acceptBoolean=*/true);
  // Exactness is checked first, so 2.5 for a 0..1 setting fails as not whole. A whole number
  // outside the range fails with the range message.
  if (whole.side == WholeNumber::within && !whole.exact) throw SettingOutOfRange(notWhole(key, value, min, max));
  if (whole.side != WholeNumber::within || whole.number < min || whole.number > max)
    throw SettingOutOfRange(outOfRange(key, value, min, max));
  return whole.number;
}
