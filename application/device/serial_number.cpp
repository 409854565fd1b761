/*
 * Reads the root device's serial and model numbers from the serial-number document, and writes
 * single string values back into a settings file. Both reads go through readText, which turns a
 * JSON error into a logged LoaderError. updateJSONObject makes key and value valid UTF-8 before
 * writeJSON replaces the file.
 */
#include "application/device/serial_number.h"

#include "application/device/settings_document.h"
#include "application/logging.h"
#include "application/text/json_member.h"
#include "application/text/utf8.h"

namespace {

std::string readText(const nlohmann::json& document, const char* key, const char* prefix) {
  try {
    // A missing key yields null here, so absence fails with the same type error, and the same
    // prefix, as a wrong type.
    return memberOrNull(document, key).get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    const std::string message = std::string(prefix) + e.what();
    makeLog(emergency, message);
    throw LoaderError(message);
  }
}

}  // namespace

void readSerialNumber(nlohmann::json jsonObject, CommConfig& config) {
  config.SetRootDeviceSerialNumber(readText(jsonObject, "serial_number", "Invalid VAZA Serial Number: "));
  makeLog(notice, "Serial Number: " + config.serialnumber);
  config.SetRootDeviceModelNumber(readText(jsonObject, "model_number", "Invalid Model Number type: "));
  makeLog(notice, "Model Number: " + config.modelnumber);
}

bool updateJSONObject(std::string jsonKey, std::string jsonValue, std::string filePath, nlohmann::json jsonObject) {
  if (!jsonObject.is_object() && !jsonObject.is_null()) {
    makeLog(error, "Could not write " + filePath + ": the document is not an object.");
    return false;
  }
  // On a null document this assignment turns it into an object, which is why null is let through
  // above.
  jsonObject[toValidUtf8(jsonKey)] = toValidUtf8(jsonValue);
  return writeJSON(jsonObject, filePath);
}
