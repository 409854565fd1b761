// The wireless device file: which entries become loggers, and the errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/device/wireless/wireless_brenic.h"
#include "application/device/wireless/wireless_device_list_loader.h"

namespace {

using nlohmann::json;

// Only the devices are deleted: the second entry of the first test shows the logger list pointing
// at the same objects, so deleting both lists would free them twice.
struct Loaded {
  std::vector<Idevice*> devices;
  std::vector<WirelessDevice*> loggers;
  std::string error;
  ~Loaded() {
    for (Idevice* device : devices) delete device;
  }
};

// A LoaderError becomes the error text. The lists keep whatever the loader added before it threw,
// so a test can count the entries read before a failure.
void load(WirelessDeviceLoader& loader, const json& file, Loaded& loaded) {
  try {
    loader.load(file, loaded.devices, loaded.loggers);
  } catch (const LoaderError& e) {
    loaded.error = e.what();
  }
}

json logger(const std::string& serial, const std::string& model = "WX416") {
  return {{"devicetype", "Wireless Environment Sensor"}, {"serialnumber", serial}, {"model", model}};
}

TEST(WirelessDeviceLoader, LoadsOnlyEnvironmentLoggersInFileOrder) {
  WirelessDeviceLoader loader;
  Loaded loaded;
  // Of the four entries, only the two typed "Wireless Environment Sensor" are expected as loggers.
  // The entry of another type and the one without a type are passed over without an error.
  load(loader,
       {{"tcpport", 70000},
        {"wirelessDevices",
         {logger("A1", "WX412"), {{"devicetype", "Other"}, {"serialnumber", "X"}}, {{"serialnumber", "Y"}},
          logger("B2", "WX415")}}},
       loaded);
  ASSERT_EQ(loaded.error, "");
  ASSERT_EQ(loaded.loggers.size(), 2u);
  ASSERT_EQ(loaded.devices.size(), 2u);
  EXPECT_EQ(loaded.loggers[0]->GetSerialNumber(), "A1");
  EXPECT_EQ(loaded.loggers[0]->GetModelNumber(), "WX412");
  EXPECT_EQ(loaded.loggers[1]->GetSerialNumber(), "B2");
  // The device list and the logger list hold the same object for each logger.
  EXPECT_EQ(loaded.devices[1], loaded.loggers[1]);
  // 70000 in 16 bits.
  EXPECT_EQ(static_cast<Wirelessclient*>(loaded.loggers[0]->client)->getTCPPort(), 4464);
}

TEST(WirelessDeviceLoader, TheFirstBadEntryEndsTheLoadingAndKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    json file;
    std::string error;  // prefix
    std::size_t kept;
  };
  // Each case gives the expected error prefix and how many loggers stay loaded. "no devices" loads
  // nothing and raises no error. A missing port or a file that is not an object fails before any
  // entry is read.
  const std::vector<Case> cases = {
      {"no model", {{"tcpport", 1}, {"wirelessDevices", {logger("A1"), {{"devicetype", "Wireless Environment Sensor"}, {"serialnumber", "B2"}}, logger("C3")}}},
       "Invalid Base Wireless Device details: ", 1},
      {"serial number not a text", {{"tcpport", 1}, {"wirelessDevices", {logger("A1"), {{"devicetype", "Wireless Environment Sensor"}, {"serialnumber", 5}, {"model", "M"}}}}},
       "Invalid Wireless Device: ", 1},
      {"entry not an object", {{"tcpport", 1}, {"wirelessDevices", {logger("A1"), "B2"}}}, "Invalid Wireless Device: ", 1},
      {"no port", {{"wirelessDevices", {logger("A1")}}}, "Invalid wireless device file: ", 0},
      {"not an object", json::array({logger("A1")}), "Invalid wireless device file: ", 0},
      {"no devices", {{"tcpport", 1}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WirelessDeviceLoader loader;
    Loaded loaded;
    load(loader, c.file, loaded);
    // A prefix is compared, and the next line checks that an empty expected prefix means no error
    // at all.
    EXPECT_EQ(loaded.error.substr(0, c.error.size()), c.error) << loaded.error;
    EXPECT_EQ(c.error.empty(), loaded.error.empty());
    EXPECT_EQ(loaded.loggers.size(), c.kept);
  }
}

}  // namespace
