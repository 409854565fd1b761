// Modbus sensors read by the whole gateway: each test starts the sandbox and
// the built vaza in it with a Modbus settings file; simulated particle
// counters (tests/modbus_sim) listen in the LAN namespace for Modbus TCP and
// at the far end of a socat pseudo-terminal pair for Modbus RTU; where the
// readings matter, the sandbox's cloud broker records what the gateway sends.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/eventually.h"
#include "support/modbus_sandbox.h"
#include "support/poll_connections.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Counts the simulator's logged requests with function code fc, parsing the whole log on each
// call, so the count covers everything since the simulator started; unit -1 matches any unit,
// while unit 3 counts only the requests addressed to unit 3 on a shared simulator.
size_t requestsOf(const ModbusSimulator& sim, int fc, int unit = -1) {
  size_t n = 0;
  // The comparison adds 1 for each matching request and 0 otherwise.
  for (auto& r : parseSimRequests(sim.logLines())) n += r.fc == fc && (unit < 0 || r.unit == unit);
  return n;
}

// The TCP sensor's temperature register holds 215 and is expected at the cloud as 21.5, and unit
// 3's 190 as 19.0; unit 4's 998 is expected to give no temperature reading but a "Sensor Error"
// attribute.
TEST(ModbusE2e, TCPAndRTUSensorsAreReadOnceARecordAndTheirReadingsReachTheCloud) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  PtyPair line(dir.path());
  auto tcp = lanSensor(box, "198.51.100.10",
                       {"--unit", "255", "--count", "12,0", "--float", "100=17.5", "--uint16", "200=215"},
                       dir.file("tcp.log"));
  // One simulator answers both RTU units on the one serial line, so its log mixes them and each
  // unit is counted by its unit number.
  ModbusSimulator rtu({"--rtu", line.sensorSide(), "--unit", "3", "--count", "4,0", "--float", "100=3.25", "--uint16",
                       "200=190", "--unit", "4", "--count", "8,1", "--float", "100=4.75", "--uint16", "200=998"},
                      dir.file("rtu.log"));
  box.writeSettings("modbusConfiguration.json",
                    modbusSettings(json::array({tcpSensor("QVN-TCP-1", "198.51.100.10"), rtuSensor("QVN-RTU-3", 3),
                                                rtuSensor("QVN-RTU-4", 4)}),
                                   line.gatewaySide()));
  box.writeSettings("tuko.json", cloudSettings());
  // The broker and its subscriber are up before the gateway starts, so the subscriber is already
  // in place for anything the gateway publishes.
  box.startBroker();
  box.subscribe();
  box.startGateway();

  // Each sensor is counted on its own because unit 3 and unit 4 share one simulator log.
  auto recordRead = [&] {
    return requestsOf(*tcp, MODBUS_FC_WRITE_AND_READ_REGISTERS) >= 2 &&
           requestsOf(rtu, MODBUS_FC_WRITE_AND_READ_REGISTERS, 3) >= 2 &&
           requestsOf(rtu, MODBUS_FC_WRITE_AND_READ_REGISTERS, 4) >= 2;
  };
  // The predicate ignores the log it is handed and recounts through requestsOf.
  ASSERT_TRUE(tcp->waitForLog([&](auto&) { return recordRead(); }, 20s)) << box.gatewayOutput();
  // Every record request to the TCP sensor must select 12, the record count it was started with.
  for (auto& r : parseSimRequests(tcp->logLines()))
    if (r.fc == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
      EXPECT_EQ(r.select, 12);
    }
  for (auto& r : parseSimRequests(rtu.logLines()))
    if (r.fc == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
      // Unit 3, started with count 4, must be asked for 4, and unit 4 (count 8,1) for 9.
      EXPECT_EQ(r.select, r.unit == 3 ? 4 : 9);
    }

  // Three more polls of each sensor with the record count unchanged: no
  // further register request.
  size_t counts = requestsOf(*tcp, MODBUS_FC_READ_HOLDING_REGISTERS);
  // Three more holding-register reads from the TCP sensor than at the snapshot show that polling
  // went on.
  ASSERT_TRUE(
      tcp->waitForLog([&](auto&) { return requestsOf(*tcp, MODBUS_FC_READ_HOLDING_REGISTERS) >= counts + 3; }, 10s));
  // The record requests must still stand at exactly 2 for each sensor, because the record count
  // did not change.
  EXPECT_EQ(requestsOf(*tcp, MODBUS_FC_WRITE_AND_READ_REGISTERS), 2u);
  EXPECT_EQ(requestsOf(rtu, MODBUS_FC_WRITE_AND_READ_REGISTERS, 3), 2u);
  EXPECT_EQ(requestsOf(rtu, MODBUS_FC_WRITE_AND_READ_REGISTERS, 4), 2u);
  // One load message for each of the three configured sensors.
  EXPECT_EQ(box.countOutput("Modbus Registers  Loaded"), 3);

  // The readings at the cloud broker, under each sensor's serial number.
  const std::map<std::string, json> expected = {
      {"QVN-TCP-1", {{"pm25", 17.5}, {"temperature", 21.5}}},
      {"QVN-RTU-3", {{"pm25", 3.25}, {"temperature", 19.0}}},
      {"QVN-RTU-4", {{"pm25", 4.75}}},
  };
  // Whole JSON values are compared, so an extra reading such as a temperature for QVN-RTU-4 also
  // counts as not yet arrived.
  auto telemetryArrived = [&] {
    auto received = receivedBySerial(box, cloudTelemetryTopic);
    for (auto& [serial, values] : expected)
      if (received[serial] != values) return false;
    return true;
  };
  // Waits up to 30 s, then checks each sensor regardless, so a miss reports the values that did
  // arrive together with the gateway output.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!telemetryArrived() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  auto received = receivedBySerial(box, cloudTelemetryTopic);
  for (auto& [serial, values] : expected) EXPECT_EQ(received[serial], values) << serial << "\n" << box.gatewayOutput();
  auto attributes = receivedBySerial(box, cloudAttributeTopic);
  // Unit 4's temperature of 998 is expected as this attribute rather than as telemetry.
  EXPECT_EQ(attributes["QVN-RTU-4"], (json{{"temperature", "Sensor Error"}}));
}

// The middle entry gives its first register number as the string "100", which the loader rejects,
// so QVN-BAD and everything after it are dropped.
TEST(ModbusE2e, ASettingsFileWithABadEntryKeepsTheSensorsBeforeIt) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  auto first = lanSensor(box, "198.51.100.10", {"--unit", "255", "--count", "1,0"}, dir.file("first.log"));
  auto last = lanSensor(box, "198.51.100.11", {"--unit", "255", "--count", "1,0"}, dir.file("last.log"));
  json bad = tcpSensor("QVN-BAD", "198.51.100.12");
  // Overwrites the first register's number with a string, keeping the rest of the entry valid.
  bad["registers"][0]["register"] = "100";
  box.writeSettings("modbusConfiguration.json",
                    modbusSettings(json::array({tcpSensor("QVN-FIRST", "198.51.100.10"), bad,
                                                tcpSensor("QVN-LAST", "198.51.100.11")})));
  box.startGateway();

  // QVN-FIRST must still be polled up to its second record request.
  ASSERT_TRUE(
      first->waitForLog([&](auto&) { return requestsOf(*first, MODBUS_FC_WRITE_AND_READ_REGISTERS) >= 2; }, 20s))
      << box.gatewayOutput();
  // Logged by the loader with the detail, then by start-up, which goes on
  // with its next steps.
  EXPECT_TRUE(box.waitForOutput("emergency Invalid MODBUS Register details: \\[json", 5s)) << box.gatewayOutput();
  // The second message has nothing after its prefix: `$` anchors the match at the end of the line.
  EXPECT_TRUE(box.waitForOutput("emergency Invalid MODBUS Register details: $", 5s)) << box.gatewayOutput();
  // Start-up goes on to its network step after the failed load.
  EXPECT_TRUE(box.waitForOutput("emergency Using 198\\.51\\.100\\.1/")) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("Modbus Registers  Loaded"), 1);
  // QVN-LAST is never polled, not even once.
  EXPECT_EQ(requestsOf(*last, MODBUS_FC_READ_HOLDING_REGISTERS), 0u);
}

// Both entries point at the same simulator, so the two sensors can be told apart only by their
// connections.
TEST(ModbusE2e, TwoSensorsAreNeverPolledAtTheSameTime) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  // Slow answers and a record read at every poll make polls long enough to
  // overlap if nothing kept them apart; both sensors are one simulator.
  auto sim = lanSensor(box, "198.51.100.10",
                       {"--delay-ms", "40", "--unit", "255", "--count", "45000,0", "--float", "100=1", "--uint16",
                        "200=215"},
                       dir.file("sim.log"));
  box.writeSettings("modbusConfiguration.json",
                    modbusSettings(json::array({tcpSensor("QVN-A", "198.51.100.10"), tcpSensor("QVN-B", "198.51.100.10")})));
  box.startGateway();
  ASSERT_TRUE(sim->waitForLog([&](auto&) { return requestsOf(*sim, MODBUS_FC_READ_HOLDING_REGISTERS) >= 8; }, 20s))
      << box.gatewayOutput();
  // Stops the gateway before the log is read, so no more requests are added while it is counted.
  box.stopGateway();

  auto polls = pollsPerConnection(parseSimRequests(sim->logLines()));
  // Exactly two connections, one for each sensor entry, and each of them must have been polled at
  // least three times.
  ASSERT_EQ(polls.size(), 2u);
  for (auto& [conn, count] : polls) EXPECT_GE(count, 3) << conn;
}

// With the gateway's own wait of a minute before it reconnects.
TEST(ModbusE2e, ASensorLostMidPollIsReadAgainFromTheSameRecord) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  const std::vector<std::string> sensor = {"--unit", "255", "--count", "21,0", "--step", "1", "--float", "100=10",
                                           "--uint16", "200=200"};
  // The first simulator exits at its second write, in the middle of a poll; the restarted one
  // takes the same arguments without this option.
  std::vector<std::string> dying = {"--exit-at-write", "2"};
  dying.insert(dying.end(), sensor.begin(), sensor.end());
  auto first = lanSensor(box, "198.51.100.10", dying, dir.file("first.log"));
  box.writeSettings("modbusConfiguration.json", modbusSettings(json::array({tcpSensor("QVN-TCP-1", "198.51.100.10")})));
  box.startGateway();

  // Waits until the simulator's last log line reports that it exited.
  ASSERT_TRUE(first->waitForLog([](auto& log) { return !log.empty() && log.back().find(" exit") != std::string::npos; },
                                20s))
      << box.gatewayOutput();
  ASSERT_TRUE(box.waitForOutput("modbusWriteRead is failed", 5s)) << box.gatewayOutput();
  // Destroys the first simulator.
  first.reset();
  box.exec(Sandbox::lan, {"ip", "addr", "del", "198.51.100.10/24", "dev", "lan0"});
  auto restarted = lanSensor(box, "198.51.100.10", sensor, dir.file("second.log"));

  // 75 s leaves room for the gateway's one-minute wait before it reconnects.
  ASSERT_TRUE(restarted->waitForLog(
      [&](auto&) { return requestsOf(*restarted, MODBUS_FC_WRITE_AND_READ_REGISTERS) >= 2; }, 75s))
      << box.gatewayOutput();
  auto requests = parseSimRequests(restarted->logLines());
  for (auto& r : requests)
    if (r.fc == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
      // After the reconnect the gateway must ask again for record 21, the record it was reading
      // when the sensor died.
      EXPECT_EQ(r.select, 21);
    }
  // Two connections: the first one and the one after the reconnect.
  EXPECT_EQ(box.countOutput("Modbus Connected!198\\.51\\.100\\.10"), 2);
}

}  // namespace

namespace {

// The simulator's readings of record r: pm25 10 + r, temperature 21.5 °C.
const std::vector<std::string> advancingSensor = {"--unit", "255", "--count", "1,0", "--advance-ms", "1000",
                                                  "--step", "1", "--float", "100=10", "--uint16", "200=215"};

// True once the telemetry the cloud received for serial has the key reading, checked for up to 40
// s.
bool reachesTheCloud(const Sandbox& box, const std::string& serial, const std::string& reading) {
  return eventually(40s, [&] { return receivedBySerial(box, cloudTelemetryTopic)[serial].contains(reading); });
}

// Writes both settings files, then starts the broker and subscriber before the gateway, as the
// first test does.
void startWithCloud(Sandbox& box, const json& modbus, const json& main = cloudSettings()) {
  box.writeSettings("modbusConfiguration.json", modbus);
  box.writeSettings("tuko.json", main);
  box.startBroker();
  box.subscribe();
  box.startGateway();
}

// Were the response time-out taken as 4294967295 s, the sensor that never
// answers would hold the one poll lock for good.
TEST(ModbusE2e, ASensorThatNeverAnswersLeavesTheOthersPolledAndPublished) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  auto silent = lanSensor(box, "198.51.100.10", {"--silent", "1", "--unit", "255"}, dir.file("silent.log"));
  auto good = lanSensor(box, "198.51.100.11", advancingSensor, dir.file("good.log"));
  json modbus = modbusSettings(
      json::array({tcpSensor("QVN-SILENT", "198.51.100.10"), tcpSensor("QVN-GOOD", "198.51.100.11")}));
  // -1 lies outside 1 to 60, and the gateway is expected to use 1 in its place.
  modbus["tcpresponsetimeout"] = -1;
  startWithCloud(box, modbus);

  // Five polls of the good sensor show that the silent one does not hold the poll lock.
  ASSERT_TRUE(good->waitForLog([&](auto&) { return requestsOf(*good, MODBUS_FC_READ_HOLDING_REGISTERS) >= 5; }, 30s))
      << box.gatewayOutput();
  // The silent sensor must still have been asked at least once.
  EXPECT_GE(requestsOf(*silent, MODBUS_FC_READ_HOLDING_REGISTERS), 1u);
  EXPECT_TRUE(reachesTheCloud(box, "QVN-GOOD", "pm25")) << box.gatewayOutput();
  // The clamping warning is expected exactly twice in the gateway output.
  EXPECT_EQ(box.countOutput(R"(warning Setting "tcpresponsetimeout": -1 is out of range 1 to 60; using 1\.$)"), 2)
      << box.gatewayOutput();
}

TEST(ModbusE2e, ARegisterAnsweredWithAnExceptionLeavesTheOthersPublished) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  std::vector<std::string> refusing = advancingSensor;
  // The simulator answers register 100, the pm25 register, with a Modbus exception.
  refusing.insert(refusing.end(), {"--exception", "100"});
  auto sensor = lanSensor(box, "198.51.100.10", refusing, dir.file("sensor.log"));
  startWithCloud(box, modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10")})));

  // Temperature must arrive even though pm25 is refused.
  ASSERT_TRUE(reachesTheCloud(box, "QVN-1", "temperature")) << box.gatewayOutput();
  // Ten record requests mean many polls have run before the refusal and the connection are
  // counted.
  ASSERT_TRUE(
      sensor->waitForLog([&](auto&) { return requestsOf(*sensor, MODBUS_FC_WRITE_AND_READ_REGISTERS) >= 10; }, 20s));
  EXPECT_FALSE(receivedBySerial(box, cloudTelemetryTopic)["QVN-1"].contains("pm25"));
  // The refusal is logged once, not at every poll.
  EXPECT_EQ(box.countOutput("emergency Modbus sensor QVN-1 refuses register pm25 \\(100\\)"), 1) << box.gatewayOutput();
  // An exception answer must not make the gateway reconnect.
  EXPECT_EQ(box.countOutput("Modbus Connected!"), 1) << box.gatewayOutput();
  // Nothing of every poll reaches the log file at level notice.
  EXPECT_EQ(Sandbox::countLines(box.workDir() + "/vaza_log.txt", "Count : |recordCountReadResult|Client id: "), 0);
}

// The bad entry ends the people counters, not the reading of the file: the
// cloud settings after it are still read.
TEST(ModbusE2e, ABadPeopleCounterEntryLeavesTheSensorsOnTheirWayToTheCloud) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  auto sensor = lanSensor(box, "198.51.100.10", advancingSensor, dir.file("sensor.log"));
  json main = cloudSettings();
  // The people counter entry lacks a "topic", which is the error expected below.
  main["tukoconfig"]["mqttDevices"] = json::array({{{"devicetype", "People Counter"}, {"serialnumber", "PC-1"}}});
  startWithCloud(box, modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10")})), main);

  EXPECT_TRUE(reachesTheCloud(box, "QVN-1", "pm25")) << box.gatewayOutput();
  // The missing key is reported as a json out_of_range error, once.
  EXPECT_EQ(box.countOutput(R"(emergency Invalid Type: \[json\.exception\.out_of_range\.403\] key 'topic' not found$)"),
            1)
      << box.gatewayOutput();
}

}  // namespace
