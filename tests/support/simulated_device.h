#pragma once

// Simulated remote BACnet devices for end-to-end tests: tests/bacnet_peer/device.js
// (see its head for the settings) in a LAN host of its own, and the
// "bacnetDevices" entry that makes the gateway poll it.
//
//   SimulatedDevice ahu{1001, "ahu", "198.51.100.21", "AHU-1"};
//   ahu.object(0, 1, "SupplyTemp", 21.5, {85, 111, 117}).rpm = true;
//   ahu.start(box);                                 // host "ahu", process "ahu"
//   config["tukoconfig"]["bacnetDevices"].push_back(ahu.entry());
//   auto reads = peerEvents(box, "ahu", "readPropertyMultiple");

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/sandbox.h"

struct SimulatedDevice {
  uint32_t instance;
  std::string host;  // also the name of its process
  std::string address;
  std::string serial;
  bool rpm = true;
  bool cov = false;
  bool cutRpm = false;  // every ReadPropertyMultiple answer cut short (with rpm)
  int changeMs = 2000;
  nlohmann::json objects = nlohmann::json::array();
  // The gateway's object references: "property" lists by object.
  nlohmann::json references = nlohmann::json::array();

  // An object of the device (type number; a start value; units for an
  // analog object) and the properties the gateway polls of it.
  SimulatedDevice& object(int type, int objectInstance, const std::string& name, double value,
                          const std::vector<int>& polled, int units = 95, const std::vector<int>& flags = {});

  // Adds the LAN host and starts the device in it (process `name`, the host
  // by default).
  void start(Sandbox& box, const std::string& name = "");
  // Starts it again in its host after box.stop(name), as process `name`.
  void restart(Sandbox& box, const std::string& name);

  // Its entry in "bacnetDevices".
  nlohmann::json entry(bool covEnabled) const;

 private:
  void run(Sandbox& box, const std::string& name);
};

// A site of `devices` devices (hosts d01.., addresses 198.51.100.31..,
// instances 3001.., serials "<serialPrefix>3001"..) of `objects` objects
// each: the first 12 analog inputs (present value, status flags, units), the
// next 4 binary values, the rest multi-state values (present value and
// status flags); every other device offers COV when covEveryOther is set.
std::vector<SimulatedDevice> simulatedSite(int devices, int objects, const std::string& serialPrefix, int changeMs,
                                           bool covEveryOther);
