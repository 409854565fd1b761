/*
 * Builds the JSON of modbusConfiguration.json for tests. tcpSensor and rtuSensor share the same
 * two-register list from sensorRegisters, and modbusSettings wraps an array of such sensors with
 * fixed time-outs, poll rates and RTU line parameters.
 */
#include "support/modbus_settings.h"

using nlohmann::json;

json sensorRegisters() {
  return json::array({{{"name", "pm25"}, {"datatype", "float32"}, {"register", 100}, {"units", 50000}},
                      {{"name", "temperature"}, {"datatype", "uint16"}, {"register", 200}, {"units", 62}}});
}

json tcpSensor(const std::string& serial, const std::string& address) {
  return {{"devicetype", "QVN Series"}, {"mode", "tcp"},          {"deviceipaddress", address},
          {"tcpport", 502},             {"serialnumber", serial}, {"registers", sensorRegisters()}};
}

// An RTU sensor is identified by its client id on the shared line instead of an address and port.
json rtuSensor(const std::string& serial, int unit) {
  return {{"devicetype", "QVN Series"}, {"mode", "rtu"}, {"clientid", unit}, {"serialnumber", serial},
          {"registers", sensorRegisters()}};
}

// comport defaults to /dev/null, for tests that configure only TCP sensors.
json modbusSettings(const json& sensors, const std::string& comport) {
  return {{"modbusDevices", sensors}, {"tcpresponsetimeout", 1}, {"tcppollrate", 1},
          {"comport", comport},       {"baudrate", 38400},       {"parity", "None"},
          {"stopbit", 1},             {"rturesponsetimeout", 1}, {"rtupollrate", 1}};
}
