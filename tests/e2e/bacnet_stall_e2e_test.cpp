// A stall of a whole site and what follows it: the sandbox with the cloud
// broker recording, the simulated site of tests/bacnet_peer/site.js (30
// devices of 3 analog inputs answering from one LAN host, every second one on
// COV, values changing every 2 s) polled every second, and the built vaza.
// For 11 s the site process is stopped (SIGSTOP, then SIGCONT): every device
// silent, long enough for the requests held open to take every invoke id.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "support/bacnet_peer.h"
#include "support/cloud_payloads.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string siteScript = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer/site.js";
const std::string telemetry = "v1/devices/me/telemetry";
constexpr int devices = 30;
constexpr int pollRate = 1;       // seconds
constexpr auto publishPeriod = 10s;  // the cloud publisher's pass over the devices

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The values each object of each device ("SITE-<instance>") held from `sinceMs` on.
std::map<std::string, std::map<std::string, std::set<double>>> heldSince(const Sandbox& box, int64_t sinceMs) {
  std::map<std::string, std::map<std::string, std::set<double>>> held;
  for (const json& change : peerEvents(box, "site", "change")) {
    if (change["ms"].get<int64_t>() < sinceMs) continue;
    const std::string serial = "SITE-" + std::to_string(change["device"].get<int>());
    for (auto& [name, value] : change["values"].items()) held[serial][name].insert(value.get<double>());
  }
  return held;
}

// Whether every object's latest value in the cloud is one its device held
// from `sinceMs` on; else what is missing in `why`.
bool everyValueSince(const Sandbox& box, int64_t sinceMs, std::string& why) {
  const auto cloud = receivedBySerial(box, telemetry);
  const auto held = heldSince(box, sinceMs);
  if (held.size() != devices) {
    why = std::to_string(held.size()) + " devices changed";
    return false;
  }
  for (const auto& [serial, objects] : held) {
    for (const auto& [name, values] : objects) {
      const json latest = cloud.count(serial) ? cloud.at(serial).value(name, json()) : json();
      if (!latest.is_number() || !values.count(latest.get<double>())) {
        why = serial + " " + name + ": cloud " + latest.dump();
        return false;
      }
    }
  }
  return true;
}

TEST(BACnetStall, AfterEveryAnswerWasLostForElevenSecondsEveryValueFlowsAgainWithinTwoPollPeriods) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  const std::vector<std::string> site = {"node",     siteScript,   "--count", std::to_string(devices), "--first-address",
                                         "198.51.100.40", "--mix", "ai:3",  "--change-ms",           "2000"};
  box.addLanHost("site", "198.51.100.40");
  for (int i = 1; i < devices; ++i)
    ASSERT_EQ(box.execOnHost("site", {"ip", "address", "add", "198.51.100." + std::to_string(40 + i) + "/24", "brd",
                                      "+", "dev", "eth0"})
                  .exitCode,
              0);
  box.spawnOnHost("site", "site", site);
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/site.log", "\"listening\"", Sandbox::defaultTimeout));

  box.writeSettings("tuko.json", siteTestConfiguration(site, pollRate, "stall-token", telemetry));
  box.startBroker();
  box.subscribe(telemetry);
  box.startGateway();

  std::string why;
  const int64_t started = nowMs();
  ASSERT_TRUE(eventually(60s, [&] { return everyValueSince(box, started, why); }, 500ms))
      << "before the stall: " << why << "\n" << box.gatewayOutput();

  // The sandbox records the site's own pid (and its start time).
  int sitePid = 0;
  std::ifstream(box.stateDir() + "/pids/site") >> sitePid;
  ASSERT_GT(sitePid, 0);
  ASSERT_EQ(kill(sitePid, SIGSTOP), 0);
  std::this_thread::sleep_for(11s);
  ASSERT_EQ(kill(sitePid, SIGCONT), 0);
  const int64_t ended = nowMs();

  // Two poll periods, then the publisher's next pass, and a little for a
  // loaded machine.
  const auto bound = 2 * std::chrono::seconds(pollRate) + publishPeriod + 5s;
  const bool back = eventually(bound, [&] { return everyValueSince(box, ended, why); }, 250ms);
  const int64_t recovered = nowMs() - ended;
  EXPECT_TRUE(back) << "after the stall: " << why << "\n" << box.gatewayOutput();
  std::cout << "every value flowed again " << recovered << " ms after the stall\n";

  const std::string log = box.gatewayOutput() + box.gatewayLogFile();
  EXPECT_EQ(log.find("invoke id exhausted"), std::string::npos) << "requests wait for an invoke id instead";
}

}  // namespace
