// The map of threads in docs/architecture.md against the gateway: a gateway
// with a cloud endpoint, a Modbus sensor, a people counter and a wireless
// logger configured (and the BACnet client, which always runs) shows in /proc
// exactly the thread names the table lists. The locks of the map are checked
// against the code by tests/docs/architecture_lock_map_test.cpp.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/architecture_map.h"
#include "support/modbus_sandbox.h"
#include "support/sandbox.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each thread name with its "Lives" column.
std::map<std::string, std::string> documentedThreads() {
  std::map<std::string, std::string> threads;
  for (auto& row : threadTable(architectureDoc())) threads[trimmed(row["Thread"])] = row["Lives"];
  return threads;
}

std::set<std::string> threadNames(int pid) {
  std::set<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(ThreadMap, TheGatewayRunsTheThreadsTheArchitectureTableLists) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  const std::map<std::string, std::string> documented = documentedThreads();
  ASSERT_FALSE(documented.empty()) << "no thread table in docs/architecture.md";

  Sandbox box;
  json settings = cloudSettings();
  settings["tukoconfig"]["mqttDevices"] =
      json::array({{{"devicetype", "People Counter"}, {"serialnumber", "PC-1"}, {"topic", "people/PC-1"}}});
  box.writeSettings("tuko.json", settings);
  box.writeSettings("modbusConfiguration.json", modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10")})));
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
  box.startBroker();
  box.startLocalBroker();
  box.subscribe();
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/"));

  // Threads that last are all there once the cloud is reached; short-lived
  // ones (a payload's) are seen now and then. Every name seen is listed.
  std::set<std::string> lasting;
  for (const auto& [name, lives] : documented)
    if (lives == "process" || lives == "per device") lasting.insert(name);
  std::set<std::string> seen;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    const std::set<std::string> now = threadNames(box.gatewayPid());
    seen.insert(now.begin(), now.end());
    if (std::includes(seen.begin(), seen.end(), lasting.begin(), lasting.end())) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const std::string& name : seen) EXPECT_TRUE(documented.count(name)) << "thread not in the table: " << name;
  for (const std::string& name : lasting) EXPECT_TRUE(seen.count(name)) << "listed thread not running: " << name;
}

}  // namespace
