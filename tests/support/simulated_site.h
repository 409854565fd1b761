#pragma once

// The simulated site of tests/bacnet_peer/site.js in a sandbox (see
// sandbox.h): its devices answer from LAN host "site", each at an address of
// its own from 198.51.100.40 on, as serial "SITE-<instance>"; and what they
// held set against what reached the cloud.
//
//   std::vector<std::string> site;
//   ASSERT_NO_FATAL_FAILURE(startSite(box, 3, {"--change-ms", "2000"}, &site));
//   box.writeSettings("tuko.json", siteTestConfiguration(site, 2, "site-token", telemetry));  // bacnet_peer.h
//   ...
//   const std::string why = notHeld(receivedBySerial(box, telemetry), held);  // empty: all held

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sandbox.h"

// Values by serial number and object name.
using SiteValues = std::map<std::string, std::map<std::string, std::set<double>>>;

// Starts site.js with `devices` devices and `options` on LAN host "site" and
// waits until it listens; `command` is its command line, as
// siteTestConfiguration takes it.
void startSite(Sandbox& box, int devices, const std::vector<std::string>& options, std::vector<std::string>* command);

// The site's "change" lines (device, ms, values) so far, oldest first, by
// serial number.
std::map<std::string, std::vector<nlohmann::json>> siteChanges(const Sandbox& box);

// Adds the values of a "change" line to `held`, under the line's serial.
void addValues(SiteValues& held, const std::string& serial, const nlohmann::json& change);

// The first object of `held` whose latest value in `cloud` (receivedBySerial)
// is not one of the values it held, as "<serial> <name>: cloud <value>";
// empty when every one is.
std::string notHeld(const std::map<std::string, nlohmann::json>& cloud, const SiteValues& held);
