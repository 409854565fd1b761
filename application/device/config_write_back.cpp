#include <charconv>
#include <optional>
#include <set>
#include <utility>

#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "application/text/utf8.h"

namespace {

// The settings that the file holds as numbers; the setters pass them as
// decimal text.
const std::set<std::string> numericKeys = {"deviceinstance", "database_revision", "apdutimeout", "apduretries"};

std::optional<uint64_t> parseUnsigned(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, value);
  if (problem != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

bool VazaConfig::updateJSONObject(std::string jsonKey, std::string jsonValue, std::string filePath) {
  // find(), never operator[]: a key the file does not hold is not added.
  if (!jsonConfig.is_object()) return true;
  auto settings = jsonConfig.find("tukoconfig");
  if (settings == jsonConfig.end() || !settings->is_object()) return true;
  auto member = settings->find(jsonKey);
  if (member == settings->end()) return true;

  nlohmann::json newValue;
  if (numericKeys.count(jsonKey) != 0) {
    const std::optional<uint64_t> number = parseUnsigned(jsonValue);
    if (!number) {
      makeLog(error, "Setting \"" + jsonKey + "\" not written: \"" + toValidUtf8(jsonValue) +
                         "\" is not an unsigned number.");
      return false;
    }
    newValue = *number;
  } else {
    newValue = toValidUtf8(jsonValue);
  }

  if (*member == newValue && !jsonConfigUnsaved) return true;
  // A value that could not be written is taken back out of the kept
  // document, so that a later write-back of another key cannot store it.
  nlohmann::json previous = std::exchange(*member, std::move(newValue));
  jsonConfigUnsaved = !writeJSON(jsonConfig, filePath);
  if (jsonConfigUnsaved) *member = std::move(previous);
  return !jsonConfigUnsaved;
}
