/*
 * Loads one settings file into its loader inside a try block, where only LoaderError is caught and
 * logged; any other exception from parsing or the loader goes on up.
 */
#include "application/settings_step.h"

#include "application/device/settings_document.h"
#include "application/logging.h"

bool runSettingsStep(const std::string& path, const std::function<void(nlohmann::json)>& loader) {
  try {
    loader(loadJSON(path));
    return true;
  } catch (const LoaderError& e) {
    makeLog(emergency, e.what());
    return false;
  }
}
