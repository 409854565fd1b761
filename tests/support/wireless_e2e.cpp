/*
 * Helpers for end-to-end tests of the wireless logger path. They build the gateway's JSON settings
 * and device list and start a simulated logger process on the sandbox LAN from a script file. They
 * then read back what happened: lines the logger wrote, commands it received, and the telemetry
 * records published for one serial number.
 */
#include "support/wireless_e2e.h"

nlohmann::json wirelessGatewaySettings() {
  return nlohmann::json::parse(R"({"tukoconfig": {
    "deviceinstance": 389201, "name": "wireless e2e", "location": "sandbox", "description": "loggers",
    "pollrate": 10, "lifetime": 300, "database_revision": 1, "apdutimeout": 3000, "apduretries": 3,
    "udpport": 47808, "forcepush": 60, "cloudinstance": "ssl://203.0.113.2:8883", "log_level": "notice",
    "bbmdttl": 60, "bbmdaddress": "0.0.0.0", "bacnetDevices": [], "mqttDevices": [],
    "gatewayDevice": {"token": "wireless-e2e", "telemetrytopic": "v1/devices/me/telemetry",
                      "attributetopic": "v1/devices/me/attributes"}}})");
}

nlohmann::json wirelessDevices(const std::vector<std::pair<std::string, std::string>>& serialAndModel) {
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [serial, model] : serialAndModel)
    devices.push_back({{"devicetype", "Wireless Environment Sensor"}, {"serialnumber", serial}, {"model", model}});
  return {{"tcpport", 70000}, {"wirelessDevices", devices}};
}

void startSimulatedLogger(Sandbox& box, const TempDir& dir, const std::string& name, const nlohmann::json& script) {
  // The script goes to the test's directory first, because the simulator is handed its path and
  // reads it from there.
  dir.write(name + ".json", script.dump());
  box.spawn(Sandbox::lan, name,
            {VAZA_LOGGER_SIM, "--connect", "198.51.100.1:10050", "--script", dir.file(name + ".json")});
}

bool waitForLoggerLog(const Sandbox& box, const std::string& name, const std::string& regex, int count,
                      Sandbox::Timeout timeout) {
  // The logger's output file is named after the process, in the sandbox state directory.
  return Sandbox::waitForLines(box.stateDir() + "/" + name + ".log", regex, timeout, count);
}

std::vector<std::string> loggerCommands(const Sandbox& box, const std::string& name) {
  std::vector<std::string> commands;
  std::string log = box.processLog(name);
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    // Only lines that begin with "CMD " count, and the prefix is dropped: "CMD x" yields "x". A
    // last line with no newline still counts, because end falls back to the log's length.
    if (log.compare(at, 4, "CMD ") == 0) commands.push_back(log.substr(at + 4, end - at - 4));
    // Skips past the newline; after the last line, at moves beyond the size and the loop ends.
    at = end + 1;
  }
  return commands;
}

std::vector<std::pair<long long, nlohmann::json>> cloudRecords(const Sandbox& box, const std::string& serial) {
  std::vector<std::pair<long long, nlohmann::json>> records;
  for (const auto& message : box.messages()) {
    if (message.topic != wirelessTelemetryTopic) continue;
    // Parsing with exceptions off turns a payload that is not JSON into a discarded value, which
    // fails is_object and is skipped.
    nlohmann::json payload = nlohmann::json::parse(message.payload, nullptr, false);
    if (!payload.is_object() || !payload.contains(serial)) continue;
    // Each entry under the serial gives one record; a missing "ts" becomes 0, and missing "values"
    // becomes JSON null.
    for (const auto& entry : payload[serial]) records.emplace_back(entry.value("ts", 0LL), entry.value("values", nlohmann::json()));
  }
  return records;
}
