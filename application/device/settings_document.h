#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

// Raised by every settings-file loader; what() is the message that start-up
// logs before it goes on with the next file.
class LoaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* corruptedConfigurationMessage = "Corrupted Configuration File!";

// Parses a whole settings file with parseJsonText (strict JSON, nothing but
// blanks after the value, nested at most maxJsonNesting deep). A missing,
// unreadable, malformed or too deeply nested file is logged and raised as
// LoaderError("Corrupted Configuration File!").
nlohmann::json loadJSON(std::string piConfig);

// Replaces the file with the document, pretty-printed with an indent of 4 and
// sorted keys. The new content goes to a temporary file in the same directory
// which is synced and renamed over the old one, so the file is always either
// the old or the new document. Texts that are not valid UTF-8 are written with
// replacement characters. Returns false (and logs at level 3) when the file
// could not be written; the old file is then left as it was.
bool writeJSON(nlohmann::json jsonObject, std::string filePath);
// writeJSON for a caller that reports failures itself: says why the file
// could not be written, empty when it was.
std::string replaceJsonFile(const nlohmann::json& jsonObject, const std::string& filePath);
