// The simulated site of tests/bacnet_peer/site.js (the devices of
// bench/bacnet_site.sh): several devices answering from one LAN host, each at
// an address of its own, found, polled and notifying as separate devices.
#include <gtest/gtest.h>

#include <set>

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

// The values each object of each device held in the site's last `changes`
// changes of that device.
SiteValues recentValues(const Sandbox& box, size_t changes) {
  SiteValues recent;
  for (auto& [serial, list] : siteChanges(box))
    for (size_t i = list.size() > changes ? list.size() - changes : 0; i < list.size(); ++i)
      addValues(recent, serial, list[i]);
  return recent;
}

TEST(BACnetSite, EachDeviceAnswersFromItsOwnAddressAndReachesTheCloudWithItsOwnValues) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  std::vector<std::string> site;
  ASSERT_NO_FATAL_FAILURE(startSite(box, 3, {"--change-ms", "2000"}, &site));

  // A global Who-Is reaches all of them; each answers from its own address.
  box.addLanHost("client", "198.51.100.30");
  std::set<std::pair<std::string, int>> found;
  for (const json& iAm : peerRun(box, "client", {"whois", "1500"}, "iAm"))
    found.insert({iAm["address"].get<std::string>(), iAm["deviceId"].get<int>()});
  EXPECT_EQ(found, (std::set<std::pair<std::string, int>>{
                       {"198.51.100.40", 100001}, {"198.51.100.41", 100002}, {"198.51.100.42", 100003}}));

  // The second device is on COV, the others polled (--entries: every second one).
  box.writeSettings("tuko.json", siteTestConfiguration(site, 2, "site-token", telemetry));
  box.startBroker();
  box.subscribe(telemetry);
  box.startGateway();

  // Every object's latest cloud value is one its own device held in the last
  // 10 s (analog values differ between devices), and the values move on.
  std::string mismatch;
  const bool fresh = eventually(40s, [&] {
    const auto recent = recentValues(box, 5);
    mismatch = notHeld(receivedBySerial(box, telemetry), recent);
    if (!mismatch.empty()) return false;
    for (const auto& [serial, objects] : recent) {
      std::set<double> seen;
      for (const json& v : receivedValues(box, telemetry, serial, "P0")) seen.insert(v.get<double>());
      if (seen.size() < 2) {
        mismatch = serial + " P0 has not changed in the cloud";
        return false;
      }
    }
    return recent.size() == 3;
  }, 500ms);
  EXPECT_TRUE(fresh) << mismatch << "\n" << box.gatewayOutput();

  std::set<int> subscribed;
  for (const json& s : peerEvents(box, "site", "subscribe")) {
    EXPECT_EQ(s["from"], "198.51.100.1");
    subscribed.insert(s["device"].get<int>());
  }
  EXPECT_EQ(subscribed, std::set<int>{100002});
}

}  // namespace
