/*
 * Runs site.js on one LAN host that answers for many devices, each at an address of its own, and
 * reads back what it reported. siteChanges groups its "change" events by serial, and addValues
 * collects every value each object took. notHeld then checks the cloud's latest values against
 * those sets.
 */
#include "support/simulated_site.h"

#include <gtest/gtest.h>

#include "support/bacnet_peer.h"

namespace {

const std::string siteScript = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer/site.js";

}  // namespace

void startSite(Sandbox& box, int devices, const std::vector<std::string>& options, std::vector<std::string>* command) {
  *command = {"node", siteScript, "--count", std::to_string(devices), "--first-address", "198.51.100.40"};
  command->insert(command->end(), options.begin(), options.end());
  box.addLanHost("site", "198.51.100.40");
  for (int i = 1; i < devices; ++i)
    ASSERT_EQ(box.execOnHost("site", {"ip", "address", "add", "198.51.100." + std::to_string(40 + i) + "/24", "brd",
                                      "+", "dev", "eth0"})
                  .exitCode,
              0);
  box.spawnOnHost("site", "site", *command);
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/site.log", "\"listening\"", Sandbox::defaultTimeout));
}

std::map<std::string, std::vector<nlohmann::json>> siteChanges(const Sandbox& box) {
  std::map<std::string, std::vector<nlohmann::json>> byDevice;
  for (const nlohmann::json& change : peerEvents(box, "site", "change"))
    byDevice["SITE-" + std::to_string(change["device"].get<int>())].push_back(change);
  return byDevice;
}

void addValues(SiteValues& held, const std::string& serial, const nlohmann::json& change) {
  for (auto& [name, value] : change["values"].items()) held[serial][name].insert(value.get<double>());
}

std::string notHeld(const std::map<std::string, nlohmann::json>& cloud, const SiteValues& held) {
  using nlohmann::json;
  for (const auto& [serial, objects] : held) {
    for (const auto& [name, values] : objects) {
      // A serial or object missing from the cloud yields a null, which is not a number and so is
      // reported as "cloud null".
      const json latest = cloud.count(serial) ? cloud.at(serial).value(name, json()) : json();
      if (!latest.is_number() || !values.count(latest.get<double>()))
        return serial + " " + name + ": cloud " + latest.dump();
    }
  }
  return "";
}
