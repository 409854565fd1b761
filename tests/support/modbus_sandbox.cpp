/*
 * Builds the settings files and simulated Modbus sensors used by end-to-end tests in the sandbox.
 * lanSensor gives a sensor its own address on lan0 inside the LAN namespace and starts the
 * simulator there through "ip netns exec", listening on that address at port 502.
 * sensorWithARecordASecond adds fixed simulator options and writes a modbusConfiguration.json
 * whose only device is that sensor. cloudSettings supplies the main settings file, with the
 * telemetry and attribute topics taken from the header's constants so tests can look messages up
 * on the same topics.
 */
#include "support/modbus_sandbox.h"

#include <gtest/gtest.h>

using nlohmann::json;

json cloudSettings() {
  // The empty bacnetDevices and mqttDevices arrays leave no BACnet or MQTT devices configured.
  return {{"tukoconfig",
           {{"deviceinstance", 389001}, {"name", "Modbus gateway"}, {"location", "Sandbox"},
            {"description", "Modbus sensors"}, {"pollrate", 10}, {"lifetime", 300}, {"database_revision", 1},
            {"apdutimeout", 3000}, {"apduretries", 3}, {"udpport", 47808}, {"forcepush", 60},
            {"cloudinstance", "ssl://203.0.113.2:8883"}, {"log_level", "notice"}, {"bbmdttl", 60},
            {"bbmdaddress", "0.0.0.0"}, {"bacnetDevices", json::array()}, {"mqttDevices", json::array()},
            {"gatewayDevice",
             {{"token", "modbus-token"}, {"telemetrytopic", cloudTelemetryTopic},
              {"attributetopic", cloudAttributeTopic}}}}}};
}

std::unique_ptr<ModbusSimulator> lanSensor(Sandbox& box, const std::string& address, std::vector<std::string> options,
                                           const std::string& log) {
  CommandResult added = box.exec(Sandbox::lan, {"ip", "addr", "add", address + "/24", "dev", "lan0"});
  // A failed "ip addr add" is recorded as a non-fatal failure, and the simulator is still started
  // so the test reports what follows.
  if (added.exitCode != 0) ADD_FAILURE() << added.output;
  // The caller's options come after --tcp, so the simulator listens on the added address.
  std::vector<std::string> argv = {"--tcp", address + ":502"};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_unique<ModbusSimulator>(argv, log,
                                           std::vector<std::string>{"ip", "netns", "exec", box.namespaceName(Sandbox::lan)});
}

std::unique_ptr<ModbusSimulator> sensorWithARecordASecond(Sandbox& box, const std::string& address,
                                                         const std::string& serial, const std::string& status,
                                                         const std::string& log) {
  // "--float 100=10" puts 10 in register 100, which sensorRegisters names pm25, and "--uint16
  // 200=" puts `status` in register 200.
  auto sensor = lanSensor(box, address,
                          {"--unit", "255", "--count", "1,0", "--advance-ms", "1000", "--step", "1", "--float",
                           "100=10", "--uint16", "200=" + status},
                          log);
  // Written only after the simulator has reported ready, so the sensor already listens once these
  // settings exist.
  box.writeSettings("modbusConfiguration.json",
                    modbusSettings(nlohmann::json::array({tcpSensor(serial, address)})));
  return sensor;
}
