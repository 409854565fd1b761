/*
 * Describes a simulated BACnet device twice over: as the object list device.js gets in a settings
 * file, and as the references in the gateway's "bacnetDevices" entry. Each object() call grows
 * both. start or restart writes the settings, spawns the script on the device's LAN host and waits
 * until it logs that it listens. simulatedSite builds several such devices with a fixed pattern of
 * objects.
 */
#include "support/simulated_device.h"

#include <cstdio>
#include <fstream>

#include "application/device/bacnet/bacnet_object_ref.h"
#include "support/bacnet_device_entry.h"

namespace {

const std::string deviceScript = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer/device.js";

}  // namespace

SimulatedDevice& SimulatedDevice::object(int type, int objectInstance, const std::string& name, double value,
                                         const std::vector<int>& polled, int units, const std::vector<int>& flags) {
  // Each object gets a step of 0.5 in the simulator settings; the other fields come straight from
  // the arguments.
  objects.push_back({{"type", type},
                     {"instance", objectInstance},
                     {"name", name},
                     {"value", value},
                     {"step", 0.5},
                     {"units", units},
                     {"flags", flags}});
  // The reference is added together with the object, so entry() lists the same objects as the
  // simulator, in the same order.
  references.push_back(objectRef(name, objectTypeName(static_cast<uint16_t>(type)), objectInstance, polled, "0.1"));
  return *this;
}

void SimulatedDevice::start(Sandbox& box, const std::string& name) {
  // The host is added only here, which is why restart goes straight to run.
  box.addLanHost(host, address);
  run(box, name.empty() ? host : name);
}

void SimulatedDevice::restart(Sandbox& box, const std::string& name) { run(box, name); }

void SimulatedDevice::run(Sandbox& box, const std::string& name) {
  // The settings are rewritten on every run, so changes to rpm, cov or objects made between stop
  // and restart reach the new process.
  const std::string settings = box.stateDir() + "/" + name + ".json";
  std::ofstream(settings) << nlohmann::json{
      {"vendor", 260},
      {"rpm", rpm},
      {"cutRpm", cutRpm},
      {"cov", cov},
      {"changeMs", changeMs},
      {"objects", objects}}.dump();
  // The script takes the device instance and the path of the settings file as its arguments.
  box.spawnOnHost(host, name, {"node", deviceScript, std::to_string(instance), settings});
  // Waits for the "listening" line in the log named after the process; the result of the wait is
  // not checked here.
  Sandbox::waitForLines(box.stateDir() + "/" + name + ".log", "\"listening\"", Sandbox::defaultTimeout);
}

nlohmann::json SimulatedDevice::entry(bool covEnabled) const {
  return deviceEntry(std::to_string(instance), serial, covEnabled, references);
}

std::vector<SimulatedDevice> simulatedSite(int devices, int objects, const std::string& serialPrefix, int changeMs,
                                           bool covEveryOther) {
  std::vector<SimulatedDevice> out;
  for (int d = 0; d < devices; ++d) {
    char host[16];
    std::snprintf(host, sizeof host, "d%02d", d + 1);
    SimulatedDevice device{static_cast<uint32_t>(3001 + d), host, "198.51.100." + std::to_string(31 + d),
                           serialPrefix + std::to_string(3001 + d)};
    // Only odd indices offer COV, that is d02, d04 and so on.
    device.cov = covEveryOther && d % 2 == 1;
    device.changeMs = changeMs;
    for (int o = 0; o < objects; ++o) {
      const std::string name = "P" + std::to_string(o);
      // Example values by index: o = 3 is type 0 with 13.0; o = 13 is type 5 with 1; o = 16 is
      // type 19 with 2, as 1 + 16 % 3.
      if (o < 12)
        device.object(0, o + 1, name, 10.0 + o, {85, 111, 117}, 62);
      else if (o < 16)
        device.object(5, o + 1, name, o % 2, {85, 111});
      else
        device.object(19, o + 1, name, 1 + o % 3, {85, 111});
    }
    out.push_back(std::move(device));
  }
  return out;
}
