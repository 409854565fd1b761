#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// One settings file read at start-up: parses it and hands it to its loader.
// A missing or malformed file, or a loader that rejects an entry, is logged at
// level 0 and the step ends there, so start-up goes on with the next file;
// whatever the loader took in before the bad entry stays. Returns whether the
// whole file was taken.
bool runSettingsStep(const std::string& path, const std::function<void(nlohmann::json)>& loader);
