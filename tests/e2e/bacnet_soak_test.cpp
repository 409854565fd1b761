// Opt-in soak of the BACnet client side, outside the CI run: 20 simulated
// devices of 20 objects each (every other one notifying by COV), polled for
// VAZA_SOAK_MINUTES minutes (30 for the figures in bench/README.md) by the
// gateway of VAZA_SOAK_BINARY (a Release build, or build-armhf/emulated/vaza,
// which runs the armhf build under qemu-arm; the sanitized test build by
// default). Every 5 minutes the latest value the cloud holds for each object
// must be one the device held in the last 40 s; every minute the gateway's
// resident memory and open descriptors are printed, and after the first 5
// minutes neither may grow (the memory only for a binary given: the
// sanitizer's quarantine grows on purpose).
//
//   VAZA_SOAK_MINUTES=30 VAZA_SOAK_BINARY=build-release/vaza
//     build-test/tests/e2e_bacnet_soak_test
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "support/bacnet_peer.h"
#include "support/cloud_payloads.h"
#include "support/sandbox.h"
#include "support/simulated_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int deviceCount = 20;
constexpr int objectCount = 20;
constexpr int changeMs = 10000;

struct Usage {
  long rssKiB = 0;
  long peakKiB = 0;  // VmHWM, the most it was resident
  int descriptors = 0;
};

Usage usageOf(int pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) usage.rssKiB = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) usage.peakKiB = std::stol(line.substr(6));
  }
  if (DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* entry = readdir(fds)) usage.descriptors += entry->d_name[0] != '.';
    closedir(fds);
  }
  return usage;
}

int gatewayPid(const Sandbox& box) {
  std::ifstream record(box.stateDir() + "/pids/gateway");
  int pid = 0;
  record >> pid;
  return pid;
}

std::vector<SimulatedDevice> devices() { return simulatedSite(deviceCount, objectCount, "SOAK-", changeMs, true); }

// The values each object held at some moment of the last `window`: the
// device's changes since then and the value before the first of them.
std::map<std::string, std::vector<double>> recentValues(const Sandbox& box, const SimulatedDevice& device,
                                                        std::chrono::milliseconds window) {
  std::map<std::string, std::vector<double>> recent;
  const auto changes = peerEvents(box, device.host, "change");
  const long long since = changes.empty() ? 0 : changes.back()["ms"].get<long long>() - window.count();
  for (size_t i = 0; i < changes.size(); ++i) {
    const bool last = i + 1 == changes.size();
    if (!last && changes[i + 1]["ms"].get<long long>() < since) continue;
    for (const json& v : changes[i]["values"])
      recent["P" + std::to_string(v[1].get<int>() - 1)].push_back(v[2].get<double>());
  }
  return recent;
}

int staleObjects(const Sandbox& box, const std::vector<SimulatedDevice>& all) {
  auto cloud = receivedBySerial(box, "v1/devices/me/telemetry");
  int stale = 0;
  for (const SimulatedDevice& device : all) {
    auto recent = recentValues(box, device, 40s);
    for (auto& [name, values] : recent) {
      const json& latest = cloud[device.serial][name];
      if (!latest.is_number() || std::find(values.begin(), values.end(), latest.get<double>()) == values.end()) {
        ++stale;
        std::cout << device.serial << " " << name << ": cloud " << latest.dump() << "\n";
      }
    }
  }
  return stale;
}

// Analog readings of the COV devices that the device changed to between
// `from` and `to` (device clock, ms) and that never reached the cloud: each
// analog value occurs once, so its arrival is the arrival of that change.
int lostCOVReadings(const Sandbox& box, const std::vector<SimulatedDevice>& all, long long from, long long to) {
  // Every value that arrived, by serial and object name, read in one pass.
  std::map<std::string, std::map<std::string, std::vector<json>>> arrivedValues;
  for (const auto& message : box.messages()) {
    if (message.topic != "v1/devices/me/telemetry") continue;
    const json payload = json::parse(message.payload, nullptr, false);
    if (!payload.is_object()) continue;
    for (const auto& [serial, entries] : payload.items())
      for (const json& entry : entries) {
        const json values = entry.value("values", json::object());
        for (const auto& [name, value] : values.items()) arrivedValues[serial][name].push_back(value);
      }
  }
  int lost = 0, counted = 0;
  for (const SimulatedDevice& device : all) {
    if (!device.cov) continue;
    for (const json& change : peerEvents(box, device.host, "change")) {
      const long long ms = change["ms"].get<long long>();
      if (ms < from || ms > to) continue;
      for (const json& v : change["values"]) {
        if (v[0].get<int>() != 0) continue;
        const std::string name = "P" + std::to_string(v[1].get<int>() - 1);
        const auto& arrived = arrivedValues[device.serial][name];
        ++counted;
        if (std::find(arrived.begin(), arrived.end(), v[2]) == arrived.end()) ++lost;
      }
    }
  }
  std::cout << lost << " of " << counted << " COV analog readings never reached the cloud\n";
  return lost;
}

TEST(BACnetSoak, TwentyDevicesOfTwentyObjects) {
  const char* minutesText = std::getenv("VAZA_SOAK_MINUTES");
  if (minutesText == nullptr) GTEST_SKIP() << "opt-in: set VAZA_SOAK_MINUTES (30 for the full soak)";
  SKIP_WITHOUT_BACNET_SANDBOX();
  const int minutes = std::max(6, std::atoi(minutesText));
  const char* binary = std::getenv("VAZA_SOAK_BINARY");

  Sandbox box;
  std::vector<SimulatedDevice> all = devices();
  json config = bacnetTestConfiguration();
  config["tukoconfig"]["pollrate"] = 5;
  config["tukoconfig"]["lifetime"] = 120;
  config["tukoconfig"]["log_level"] = "warning";
  config["tukoconfig"]["gatewayDevice"] = {{"token", "soak-token"},
                                           {"telemetrytopic", "v1/devices/me/telemetry"},
                                           {"attributetopic", "v1/devices/me/attributes"}};
  for (SimulatedDevice& device : all) {
    device.start(box);
    config["tukoconfig"]["bacnetDevices"].push_back(device.entry(device.cov));
  }
  box.writeSettings("tuko.json", config);
  box.startBroker();
  box.subscribe("v1/devices/me/telemetry");
  box.startGateway({.binary = binary ? binary : ""});
  const int pid = gatewayPid(box);

  Usage warm;
  const auto start = Clock::now();
  const long long startMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (int minute = 1; minute <= minutes; ++minute) {
    std::this_thread::sleep_until(start + std::chrono::minutes(minute));
    ASSERT_TRUE(box.gatewayRunning()) << box.gatewayOutput();
    const Usage now = usageOf(pid);
    std::cout << "minute " << minute << ": VmRSS " << now.rssKiB << " KiB (VmHWM " << now.peakKiB << " KiB), "
              << now.descriptors << " descriptors, "
              << box.messages().size() << " telemetry payloads\n"
              << std::flush;
    if (minute == 5) warm = now;
    if (minute % 5 == 0 || minute == minutes) {
      EXPECT_EQ(staleObjects(box, all), 0) << "minute " << minute;
    }
    if (minute > 5) {
      EXPECT_LE(now.descriptors, warm.descriptors + 2) << "minute " << minute;
      if (binary) {
        EXPECT_LE(now.rssKiB, warm.rssKiB + warm.rssKiB / 10 + 2048) << "minute " << minute;
      }
    }
  }
  // Every change a COV device notified from the second minute until 30 s
  // before the end has reached the cloud.
  const long long endMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(lostCOVReadings(box, all, startMs + 60000, endMs - 30000), 0);
}

}  // namespace
