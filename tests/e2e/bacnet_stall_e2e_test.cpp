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
#include "support/simulated_site.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string telemetry = "v1/devices/me/telemetry";
constexpr int devices = 30;
constexpr int pollRate = 1;       // seconds
constexpr auto publishPeriod = 10s;  // the cloud publisher's pass over the devices

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The values each object of each device held from `sinceMs` on.
SiteValues heldSince(const Sandbox& box, int64_t sinceMs) {
  SiteValues held;
  for (const auto& [serial, changes] : siteChanges(box))
    for (const json& change : changes)
      if (change["ms"].get<int64_t>() >= sinceMs) addValues(held, serial, change);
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
  why = notHeld(cloud, held);
  return why.empty();
}

TEST(BACnetStall, AfterEveryAnswerWasLostForElevenSecondsEveryValueFlowsAgainWithinTwoPollPeriods) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  std::vector<std::string> site;
  ASSERT_NO_FATAL_FAILURE(startSite(box, devices, {"--mix", "ai:3", "--change-ms", "2000"}, &site));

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
