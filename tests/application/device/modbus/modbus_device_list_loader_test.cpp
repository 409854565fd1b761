// Loading the Modbus settings document: the clients and devices it creates,
// and the errors that end the loading. TCP sensors point at a closed loopback
// port and RTU sensors at a socat pseudo-terminal, so the polling threads that
// the loader starts find nothing to read.
#include "application/device/modbus/modbus_device_list_loader.h"

#include <gtest/gtest.h>

#include "application/device/modbus/vemto_particle_counter.h"
#include "application/device/settings_document.h"
#include "support/modbus_simulator.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds a TCP entry that loads cleanly, with one float32 register. The port defaults to 1, so the
// polling thread the loader starts finds nobody there.
json tcpEntry(const std::string& serial, const std::string& address = "127.0.0.1", int port = 1) {
  return {{"devicetype", "QVN Series"}, {"mode", "tcp"}, {"deviceipaddress", address}, {"tcpport", port},
          {"serialnumber", serial},
          {"registers", json::array({{{"name", "pm25"}, {"datatype", "float32"}, {"register", 100}, {"units", 50000}}})}};
}

// Supplies all top-level settings the loader reads, so each case can damage just one of them.
json documentWith(const json& entries) {
  return {{"modbusDevices", entries}, {"tcpresponsetimeout", 2}, {"tcppollrate", 30}, {"comport", "/dev/null"},
          {"baudrate", 9600}, {"parity", "None"}, {"stopbit", 1}, {"rturesponsetimeout", 3}, {"rtupollrate", 45}};
}

class ModbusLoader : public testing::Test {
 protected:
  // The destructor body runs before the loader member is destroyed, so the devices go first. Any
  // device a partial load appended is deleted too.
  ~ModbusLoader() override {
    for (Idevice* device : devices) delete device;
  }

  // Throws std::out_of_range for an index past the end instead of reading beyond the vector.
  vemtoparticlecounter* counter(size_t i) const { return dynamic_cast<vemtoparticlecounter*>(devices.at(i)); }
  MODBUSClient* clientOf(size_t i) const { return dynamic_cast<MODBUSClient*>(counter(i)->getClient()); }

  // The text of the loader error, or "" when the document loaded.
  std::string loadError(const json& document) {
    try {
      // Devices are appended to the same vector across calls, so a test that loads twice sees the
      // devices of both loads.
      loader.load(document, devices);
    } catch (const LoaderError& e) {
      return e.what();
    }
    return "";
  }

  // Short waits replace the defaults so that the loader's retries do not stretch the test run.
  ModbusLoader() : loader(ModbusWaits{300ms, 200ms}) {}
  ModbusDeviceLoader loader;
  std::vector<Idevice*> devices;
};

TEST_F(ModbusLoader, AMalformedEntryEndsTheLoadingAndKeepsTheDevicesBeforeIt) {
  auto withRegister = [](json reg) {
    json entry = tcpEntry("BAD");
    entry["registers"] = json::array({reg});
    return entry;
  };
  auto without = [](const char* key) {
    json entry = tcpEntry("BAD");
    entry.erase(key);
    return entry;
  };
  auto with = [](const char* key, json value) {
    json entry = tcpEntry("BAD");
    entry[key] = value;
    return entry;
  };
  // Register faults, serial-number faults and network faults each end with ": " and nothing after
  // it. A case whose entry is not an object, or lacks devicetype, appends the json library's
  // exception text after "Invalid MODBUS Device: ".
  const std::pair<json, std::string> cases[] = {
      {withRegister({{"name", "pm25"}, {"datatype", "float32"}, {"register", "100"}, {"units", 95}}),
       "Invalid MODBUS Register details: "},
      {withRegister({{"name", "pm25"}, {"datatype", "float32"}, {"register", 100}}), "Invalid MODBUS Register details: "},
      {withRegister("pm25"), "Invalid MODBUS Register details: "},
      {with("registers", json{{"name", "pm25"}}), "Invalid MODBUS Register details: "},
      {without("serialnumber"), "Invalid Base MODBUS Device details: "},
      {with("serialnumber", 1234), "Invalid Base MODBUS Device details: "},
      {without("mode"), "Invalid MODBUS Network Context details: "},
      {with("mode", "udp"), "Invalid MODBUS Network Context details: "},
      {with("tcpport", "502"), "Invalid MODBUS Network Context details: "},
      {without("deviceipaddress"), "Invalid MODBUS Network Context details: "},
      {json(42), "Invalid MODBUS Device: [json.exception.type_error.304] cannot use at() with number"},
      {json::object(), "Invalid MODBUS Device: [json.exception.out_of_range.403] key 'devicetype' not found"},
  };
  for (const auto& [bad, error] : cases) {
    SCOPED_TRACE(bad.dump());
    testing::internal::CaptureStdout();
    // The bad entry sits between two good ones. The loader must stop at it, keeping "GOOD" as the
    // last device and never creating "NEVER".
    EXPECT_EQ(loadError(documentWith(json::array({tcpEntry("GOOD"), bad, tcpEntry("NEVER")}))), error);
    std::string out = testing::internal::GetCapturedStdout();
    // Besides being thrown, each loader error is written to stdout with the emergency level.
    EXPECT_NE(out.find("emergency " + error), std::string::npos) << out;
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back()->GetSerialNumber(), "GOOD");
    // The devices are emptied after each case so that the next case's checks see only its own
    // load.
    for (Idevice* device : devices) delete device;
    devices.clear();
  }
}

TEST_F(ModbusLoader, BadTopLevelSettingsAreLoaderErrors) {
  json noPollRate = documentWith(json::array({tcpEntry("A")}));
  noPollRate.erase("tcppollrate");
  json pollRateNotANumber = documentWith(json::array({tcpEntry("A")}));
  // A poll rate that is present but not a number fails the same way as a missing one.
  pollRateNotANumber["tcppollrate"] = true;
  const std::pair<json, std::string> cases[] = {
      {noPollRate, "Invalid MODBUS Network Context details: "},
      {pollRateNotANumber, "Invalid MODBUS Network Context details: "},
      {json::array(), "Invalid MODBUS Device: [json.exception.type_error.304] cannot use at() with array"},
      {json{{"devices", json::array()}},
       "Invalid MODBUS Device: [json.exception.out_of_range.403] key 'modbusDevices' not found"},
      {json{{"modbusDevices", tcpEntry("A")}},
       "Invalid MODBUS Device: [json.exception.type_error.303] incompatible ReferenceType for get_ref, actual type is "
       "object"},
  };
  for (const auto& [document, error] : cases) {
    EXPECT_EQ(loadError(document), error) << document.dump();
    // Top-level failures happen before any entry is turned into a device.
    EXPECT_TRUE(devices.empty());
  }
}

// Durations are clamped with a warning, so that no response time-out is
// unbounded; a port, unit id, register or unit that does not fit is a
// malformed entry rather than its low bits.
TEST_F(ModbusLoader, NumbersOutOfRangeAreClampedOrRefused) {
  // The Where value picks which JSON object receives the out-of-range value: the document, a TCP
  // entry, an RTU entry or the first register.
  enum Where { document, tcpSensor, rtuSensor, reg };
  struct Case {
    Where where;
    const char* key;
    json value;
    const char* outcome;  // the warning, or the loader error
  };
  const Case cases[] = {
      {document, "tcpresponsetimeout", -1, "warning Setting \"tcpresponsetimeout\": -1 is out of range 1 to 60; using 1."},
      {document, "tcpresponsetimeout", 4294967295u, "; using 60."},
      {document, "tcpresponsetimeout", 0, "; using 1."},
      {document, "tcppollrate", -1, "warning Setting \"tcppollrate\": -1 is out of range 1 to 86400; using 1."},
      {document, "tcppollrate", 1e30, "; using 86400."},
      {tcpSensor, "tcpport", -1, "Invalid MODBUS Network Context details: "},
      {tcpSensor, "tcpport", 65536, "Invalid MODBUS Network Context details: "},
      {rtuSensor, "clientid", 300, "Invalid MODBUS Network Context details: "},
      {reg, "register", -1, "Invalid MODBUS Register details: "},
      {reg, "units", 4294967296.0, "Invalid MODBUS Register details: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    json entry = c.where == rtuSensor ? json{{"devicetype", "QVN Series"}, {"mode", "rtu"}, {"serialnumber", "R"},
                                             {"clientid", 1}, {"registers", json::array()}}
                                      : tcpEntry("A");
    json settings = documentWith(json::array());
    // The reference is taken and written through before entry is pushed into the document, because
    // push_back stores a copy and later changes to entry would not reach the document.
    json& target = c.where == document ? settings : c.where == reg ? entry["registers"][0] : entry;
    target[c.key] = c.value;
    settings["modbusDevices"].push_back(entry);
    testing::internal::CaptureStdout();
    const std::string error = loadError(settings);
    const std::string out = testing::internal::GetCapturedStdout();
    // An outcome starting with "Invalid" is a refusal, which means an error and no device.
    // Anything else is a warning, with no error and exactly one device.
    const bool refused = std::string(c.outcome).rfind("Invalid", 0) == 0;
    EXPECT_EQ(error, refused ? c.outcome : "");
    EXPECT_NE(out.find(c.outcome), std::string::npos) << out;
    // The log line says which number and why.
    EXPECT_NE(out.find("Setting \"" + std::string(c.key) + "\": " + c.value.dump() + " is out of range"),
              std::string::npos)
        << out;
    EXPECT_EQ(devices.size(), refused ? 0u : 1u);
    for (Idevice* device : devices) delete device;
    devices.clear();
  }
}

TEST_F(ModbusLoader, EachTCPSensorHasAClientOfItsOwn) {
  json document = documentWith(json::array({tcpEntry("A", "127.0.0.1", 1502), tcpEntry("B", "127.0.0.2", 2502)}));
  // Fractional numbers are truncated, so 7.9 loads as a 7-second time-out, as checked at 323.
  document["tcpresponsetimeout"] = 7.9;  // the fraction is dropped
  document["modbusDevices"][1]["registers"].push_back(
      {{"name", "temperature"}, {"datatype", "uint16"}, {"register", 30.5}, {"units", true}});
  ASSERT_EQ(loadError(document), "");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(clientOf(0), clientOf(1));
  EXPECT_EQ(clientOf(0)->getIPAddress(), "127.0.0.1");
  EXPECT_EQ(clientOf(0)->getTCPPort(), 1502);
  EXPECT_EQ(clientOf(1)->getIPAddress(), "127.0.0.2");
  EXPECT_EQ(clientOf(1)->getTCPPort(), 2502);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(clientOf(i)->isIPConnection());
    EXPECT_EQ(clientOf(i)->getTCPTimeout(), 7u);
    EXPECT_EQ(counter(i)->getPollRate(), 30u);
    EXPECT_EQ(counter(i)->getDeviceType(), "QVN Series");
  }
  EXPECT_EQ(devices[0]->GetSerialNumber(), "A");
  EXPECT_EQ(devices[1]->GetSerialNumber(), "B");
  const auto& registers = counter(1)->getRegisters();
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(registers[0].name, "pm25");
  EXPECT_EQ(registers[0].units, 50000);
  EXPECT_EQ(registers[1].registerToRead, 30);
  EXPECT_EQ(registers[1].units, 1);
  // A register that has not been read yet holds 0xFFFF in its first result word.
  EXPECT_EQ(registers[1].readResult[0], 0xFFFF);
}

TEST_F(ModbusLoader, AllRTUSensorsShareTheOneSerialLineClient) {
  TempDir dir;
  // A real pseudo-terminal gives the shared client a line it can open.
  PtyPair line(dir.path());
  json rtu = {{"devicetype", "QVN Series"}, {"mode", "rtu"}, {"serialnumber", "R1"}, {"clientid", 3},
              {"registers", json::array()}};
  json document = documentWith(json::array({rtu, rtu}));
  document["comport"] = line.gatewaySide();
  document["parity"] = "Even";
  document["baudrate"] = 19200;
  document["stopbit"] = 2;
  document["modbusDevices"][1]["serialnumber"] = "R2";
  document["modbusDevices"][1]["clientid"] = 4;
  ASSERT_EQ(loadError(document), "");

  // A later document's serial settings do not make a second client.
  json later = documentWith(json::array({rtu}));
  // This comport is ignored, because the loader reuses the RTU client it already made from the
  // first document.
  later["comport"] = "/dev/ttyAMA9";
  ASSERT_EQ(loadError(later), "");

  ASSERT_EQ(devices.size(), 3u);
  MODBUSClient* shared = loader.getRTUClient();
  ASSERT_NE(shared, nullptr);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clientOf(i), shared);
    // RTU sensors take rtupollrate, 45, while TCP sensors use tcppollrate, 30.
    EXPECT_EQ(counter(i)->getPollRate(), 45u);
  }
  EXPECT_FALSE(shared->isIPConnection());
  EXPECT_EQ(shared->getRTUPort(), line.gatewaySide());
  EXPECT_EQ(shared->getParity(), 'E');
  EXPECT_EQ(shared->getBaud(), 19200);
  EXPECT_EQ(shared->getStopBit(), 2);
  EXPECT_EQ(shared->getRTUTimeout(), 3u);
  // Sensors share the line but keep their own unit ids, 3 and 4, from each entry's clientid.
  EXPECT_EQ(counter(0)->getClientID(), 3);
  EXPECT_EQ(counter(1)->getClientID(), 4);
}

TEST_F(ModbusLoader, OtherDeviceTypesAreSkippedWithoutALogLine) {
  json wireless = {{"devicetype", "Wireless Environment Sensor"}, {"mode", "tcp"}};
  // A device type that is not even a string is skipped silently, not treated as an error.
  json numbered = {{"devicetype", 5}};
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadError(documentWith(json::array({wireless, numbered}))), "");
  // Stdout is asserted empty: skipping another device type logs nothing at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(devices.empty());
}

TEST_F(ModbusLoader, ARegisterOfAnUnknownDatatypeIsLeftOutWithAWarning) {
  json entry = tcpEntry("A");
  entry["registers"].push_back({{"name", "pm10"}, {"datatype", "int32"}, {"register", 102}, {"units", 95}});
  entry["registers"].push_back({{"name", "co2"}, {"datatype", "uint16"}, {"register", 104}, {"units", 96}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(loadError(documentWith(json::array({entry}))), "");
  std::string out = testing::internal::GetCapturedStdout();
  // A register with an unknown datatype is dropped with a warning. The load still succeeds, and
  // the remaining registers keep their order.
  EXPECT_NE(out.find("warning Modbus register pm10 of A has the unknown datatype \"int32\" and is not read"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Modbus Registers  Loaded"), std::string::npos) << out;
  const auto& registers = counter(0)->getRegisters();
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(registers[0].name, "pm25");
  EXPECT_EQ(registers[1].name, "co2");
}

}  // namespace
