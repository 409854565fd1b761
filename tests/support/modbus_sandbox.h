#pragma once

// Settings and simulated particle counters for end-to-end tests of the
// gateway with Modbus sensors in the sandbox (see sandbox.h).
//
//   auto sensor = lanSensor(box, "198.51.100.10", {"--unit", "255", "--count", "1,0"}, dir.file("sim.log"));
//   box.writeSettings("modbusConfiguration.json", modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10")})));
//   box.writeSettings("tuko.json", cloudSettings());
//   ...
//   receivedBySerial(box, "v1/devices/me/telemetry")["QVN-1"]  // {"pm25": 17.5, ...} (cloud_payloads.h)

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_payloads.h"
#include "support/modbus_settings.h"
#include "support/modbus_simulator.h"
#include "support/sandbox.h"

inline constexpr const char* cloudTelemetryTopic = "v1/devices/me/telemetry";
inline constexpr const char* cloudAttributeTopic = "v1/devices/me/attributes";

// The gateway's main settings with a cloud endpoint on the sandbox's broker,
// "log_level" notice.
nlohmann::json cloudSettings();

// A particle counter in the LAN namespace at its own address, port 502.
std::unique_ptr<ModbusSimulator> lanSensor(Sandbox& box, const std::string& address, std::vector<std::string> options,
                                           const std::string& log);

// A particle counter at `address` with a new record every second (channel
// value 10, status registers `status`, as "215" or "998,0"), written to modbusConfiguration.json as
// the gateway's one Modbus sensor `serial`.
std::unique_ptr<ModbusSimulator> sensorWithARecordASecond(Sandbox& box, const std::string& address,
                                                         const std::string& serial, const std::string& status,
                                                         const std::string& log);
