#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "application/comm_config.h"

// Takes "serial_number" and then "model_number" (both strings) of the
// serial-number document into the port settings and logs each at level 5.
// A missing or non-string member is logged at level 0 and raised as
// LoaderError with "Invalid VAZA Serial Number: " or "Invalid Model Number
// type: " before the JSON library's description; what was read before stays.
void readSerialNumber(nlohmann::json jsonObject, CommConfig& config = PortConfig);

// Sets jsonObject[jsonKey] to the text as a JSON string and writes the whole
// document to filePath. Returns false, leaving the file alone, when the
// document is neither an object nor null or the file could not be written.
bool updateJSONObject(std::string jsonKey, std::string jsonValue, std::string filePath, nlohmann::json jsonObject);
