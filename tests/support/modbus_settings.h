#pragma once

// modbusConfiguration.json for tests: particle counters of the simulator
// (tests/modbus_sim) as the loader reads them, on TCP or the one RTU line.
//
//   modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10"), rtuSensor("RTU-3", 3)}), line.gatewaySide())

#include <string>

#include <nlohmann/json.hpp>

// "pm25", float32 at register 100, and "temperature", uint16 at 200 in tenths
// of a degree Celsius.
nlohmann::json sensorRegisters();
// A sensor at `address`, port 502; one on the RTU line under unit id `unit`.
nlohmann::json tcpSensor(const std::string& serial, const std::string& address);
nlohmann::json rtuSensor(const std::string& serial, int unit);
// A Modbus settings file: time-outs of 1 s, poll rates of 1 s, the RTU line
// on `comport` at 38400 baud, 8N1.
nlohmann::json modbusSettings(const nlohmann::json& sensors, const std::string& comport = "/dev/null");
