#pragma once

// Wireless loggers around the whole gateway in the sandbox: the settings that
// configure them and a simulated logger (tests/logger_sim) in the LAN
// namespace that connects to the gateway at 198.51.100.1:10050.
//
//   box.writeSettings("tuko.json", wirelessGatewaySettings());
//   box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
//   startSimulatedLogger(box, dir, "logger-1", {{"sno", "LOG-1"}, {"periods", {{"1", 20}}}});
//   box.startGateway();
//   waitForLoggerLog(box, "logger-1", "^CLOSED$");

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "support/temp_dir.h"

inline constexpr const char* wirelessTelemetryTopic = "v1/devices/me/telemetry";

// tuko.json with a cloud endpoint on the sandbox's broker.
nlohmann::json wirelessGatewaySettings();
// The wireless device file; tcpport is not the server's port and must not matter.
nlohmann::json wirelessDevices(const std::vector<std::pair<std::string, std::string>>& serialAndModel);

// Starts the simulated logger with this script (see its source for the keys).
void startSimulatedLogger(Sandbox& box, const TempDir& dir, const std::string& name, const nlohmann::json& script);
bool waitForLoggerLog(const Sandbox& box, const std::string& name, const std::string& regex, int count = 1,
                      Sandbox::Timeout timeout = Sandbox::defaultTimeout);
// The commands the logger received, in order.
std::vector<std::string> loggerCommands(const Sandbox& box, const std::string& name);

// Every telemetry entry the cloud broker received for a serial number: the
// "ts" of each entry with its "values", in arrival order.
std::vector<std::pair<long long, nlohmann::json>> cloudRecords(const Sandbox& box, const std::string& serial);
