/*
 * Reads "tcpport" and the "wirelessDevices" list, and keeps only entries whose "devicetype" is the
 * logger type. Each kept entry gets its own Wirelessclient, owned by this loader's clients, and a
 * wirelessBrenic that is added to both output lists. Any JSON error is logged at emergency level
 * and thrown as LoaderError, which ends the load; devices added before the error stay in the
 * lists.
 */
#include "application/device/wireless/wireless_device_list_loader.h"

#include <string>

#include "application/device/settings_document.h"
#include "application/device/wireless/wireless_brenic.h"
#include "application/logging.h"

namespace {

using nlohmann::json;

const char* const loggerDeviceType = "Wireless Environment Sensor";

[[noreturn]] void fail(const std::string& prefix, const std::exception& e) {
  const std::string message = prefix + e.what();
  makeLog(emergency, message);
  throw LoaderError(message);
}

// "devicetype" when the entry is an object (null when it has none); an entry
// of another kind raises the JSON library's type error.
json deviceTypeOf(const json& entry) {
  return entry.is_object() ? entry.value("devicetype", json()) : entry.at("devicetype");
}

}  // namespace

void WirelessDeviceLoader::load(const nlohmann::json& wirelessJSONObject, std::vector<Idevice*>& devices,
                                std::vector<WirelessDevice*>& loggers) {
  makeLog(notice, __PRETTY_FUNCTION__);
  json entries;
  uint16_t port = 0;
  try {
    // A missing list gives no devices, but a missing "tcpport" still fails.
    entries = wirelessJSONObject.value("wirelessDevices", json::array());
    // The int32 is cut to 16 bits: 70000 becomes 4464.
    port = static_cast<uint16_t>(wirelessJSONObject.at("tcpport").get<int32_t>());
  } catch (const json::exception& e) {
    fail("Invalid wireless device file: ", e);
  }
  for (const json& entry : entries) {
    std::string serial;
    try {
      // An object entry without "devicetype" gives null, which never matches, so the entry is
      // skipped.
      if (deviceTypeOf(entry) != loggerDeviceType) continue;
      serial = entry.at("serialnumber").get<std::string>();
    } catch (const json::exception& e) {
      fail("Invalid Wireless Device: ", e);
    }
    makeLog(emergency, "Device Serial Number: " + serial);
    // A local copy is needed because the constructor takes a non-const reference.
    std::string deviceType = loggerDeviceType;
    std::string model;
    try {
      model = entry.at("model").get<std::string>();
    } catch (const json::exception& e) {
      fail("Invalid Base Wireless Device details: ", e);
    }
    // Each logger points into clients, so this loader must outlive its loggers.
    clients.push_back(std::make_unique<Wirelessclient>(port));
    auto* logger = new wirelessBrenic(clients.back().get(), deviceType);
    logger->SetSerialNumber(serial);
    logger->SetModelNumber(model);
    devices.push_back(logger);
    loggers.push_back(logger);
    makeLog(emergency, "Wireless Devices Loaded");
  }
}
