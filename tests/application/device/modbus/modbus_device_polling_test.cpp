// Polling of particle counters over Modbus TCP against the simulated particle
// counter (tests/modbus_sim) on loopback: the record-count protocol, a server
// lost in the middle of a poll, and the one lock around all polls.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "application/device/modbus/modbus_client.h"
#include "application/device/modbus/vemto_particle_counter.h"
#include "application/logged_temp_dir.h"
#include "support/modbus_simulator.h"
#include "support/poll_connections.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

modbusRegisterStruct configured(const std::string& name, const std::string& datatype, int address,
                                int32_t units = 95) {
  modbusRegisterStruct reg;
  reg.name = name;
  reg.datatype = datatype;
  reg.registerToRead = address;
  reg.units = units;
  return reg;
}

// A particle counter on its own TCP client, polling once a second.
struct PolledCounter {
  std::string type = "QVN Series";
  MODBUSClient client;
  vemtoparticlecounter device;

  PolledCounter(int port, std::vector<modbusRegisterStruct> registers, const std::string& serial = "")
      : client("127.0.0.1", port, 1), device(&client, type, 300ms) {
    for (auto& reg : registers) device.AddRegister(reg);
    device.SetSerialNumber(serial);
    device.setPollRate(1);
    device.startReading();
  }
};

std::vector<SimRequest> requestsOf(const std::vector<SimRequest>& requests, int fc) {
  std::vector<SimRequest> found;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(found), [fc](auto& r) { return r.fc == fc; });
  return found;
}

size_t countReads(const std::vector<std::string>& log) {
  auto requests = parseSimRequests(log);
  return std::count_if(requests.begin(), requests.end(),
                       [](auto& r) { return r.fc == MODBUS_FC_READ_HOLDING_REGISTERS && r.addr == 8000 && r.nb == 2; });
}

auto atLeastCountReads(size_t n) {
  return [n](const std::vector<std::string>& log) { return countReads(log) >= n; };
}

TEST(ModbusPolling, AnUnchangedRecordCountSendsNoFurtherRead) {
  TempDir dir;
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--unit", "255", "--count", "5,0", "--float", "100=1013.2",
                       "--uint16", "200=215"},
                      dir.file("sim.log"));
  PolledCounter counter(sim.port(), {configured("barometricpressure", "float32", 100, 134),
                                     configured("temperature", "uint16", 200, 62)});

  ASSERT_TRUE(sim.waitForLog(atLeastCountReads(3), 10s));
  auto selects = requestsOf(parseSimRequests(sim.logLines()), MODBUS_FC_WRITE_AND_READ_REGISTERS);
  ASSERT_EQ(selects.size(), 2u) << "only the first poll reads the record";
  EXPECT_EQ(selects[0].addr, 100);
  EXPECT_EQ(selects[0].nb, 2);
  EXPECT_EQ(selects[1].addr, 200);
  EXPECT_EQ(selects[1].nb, 1);
  EXPECT_EQ(selects[0].select, 5);
  EXPECT_EQ(counter.device.GetTeleMetryData().dump(), R"({"barometricpressure":10132.0,"temperature":21.5})");

  // A new record (count 3 + 4) is read once, all its registers.
  sim.command("count 255 3 4");
  size_t before = countReads(sim.logLines());
  ASSERT_TRUE(sim.waitForLog(atLeastCountReads(before + 3), 10s));
  selects = requestsOf(parseSimRequests(sim.logLines()), MODBUS_FC_WRITE_AND_READ_REGISTERS);
  ASSERT_EQ(selects.size(), 4u);
  EXPECT_EQ(selects[2].select, 7);
  EXPECT_EQ(selects[3].select, 7);
}

TEST(ModbusPolling, ARecordCountOf45000IsReadAtEveryPoll) {
  TempDir dir;
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--unit", "255", "--count", "40000,5000", "--float", "100=3"},
                      dir.file("sim.log"));
  PolledCounter counter(sim.port(), {configured("pm25", "float32", 100), configured("pm10", "float32", 102)});

  ASSERT_TRUE(sim.waitForLog(atLeastCountReads(4), 10s));
  counter.device.stopReading();
  auto requests = parseSimRequests(sim.logLines());
  // Every count read is followed by the two register reads of the record.
  size_t polls = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].fc != MODBUS_FC_READ_HOLDING_REGISTERS) continue;
    ++polls;
    ASSERT_LT(i + 2, requests.size());  // the thread has finished its last poll
    EXPECT_EQ(requests[i + 1].fc, MODBUS_FC_WRITE_AND_READ_REGISTERS);
    EXPECT_EQ(requests[i + 2].fc, MODBUS_FC_WRITE_AND_READ_REGISTERS);
    EXPECT_EQ(requests[i + 2].select, 45000);
  }
  EXPECT_GE(polls, 4u);
}

TEST(ModbusPolling, AServerLostMidPollIsReconnectedAndTheSameRecordReadAgain) {
  TempDir dir;
  // Readings of record r are 10 + r and 20 + r; the first server dies on the
  // second register request of the first poll.
  const std::vector<std::string> sensor = {"--unit", "255", "--count", "7,0", "--step", "1",
                                           "--float", "100=10", "--float", "102=20"};
  std::vector<std::string> first = {"--tcp", "127.0.0.1:0", "--exit-at-write", "2"};
  first.insert(first.end(), sensor.begin(), sensor.end());
  auto dying = std::make_unique<ModbusSimulator>(first, dir.file("first.log"));
  const int port = dying->port();
  PolledCounter counter(port, {configured("pm25", "float32", 100), configured("pm10", "float32", 102)});

  ASSERT_TRUE(dying->waitForLog([](auto& log) { return !log.empty() && log.back().find(" exit") != std::string::npos; },
                                10s));
  std::this_thread::sleep_for(500ms);  // the gateway finds the server gone
  dying.reset();

  std::vector<std::string> second = {"--tcp", "127.0.0.1:" + std::to_string(port)};
  second.insert(second.end(), sensor.begin(), sensor.end());
  ModbusSimulator restarted(second, dir.file("second.log"));
  ASSERT_TRUE(restarted.waitForLog(
      [](auto& log) { return requestsOf(parseSimRequests(log), MODBUS_FC_WRITE_AND_READ_REGISTERS).size() >= 2; },
      10s));
  // The server logs a request before it answers it: the next poll's count
  // read shows that the answers of this one have been taken.
  ASSERT_TRUE(restarted.waitForLog(atLeastCountReads(2), 10s));
  auto selects = requestsOf(parseSimRequests(restarted.logLines()), MODBUS_FC_WRITE_AND_READ_REGISTERS);
  EXPECT_EQ(selects[0].select, 7);
  EXPECT_EQ(selects[0].addr, 100);
  EXPECT_EQ(selects[1].select, 7);
  EXPECT_EQ(selects[1].addr, 102);
  EXPECT_EQ(counter.device.GetTeleMetryData().dump(), R"({"pm10":27.0,"pm25":17.0})");
}

// An exception is the sensor's answer: the register is left out of the poll,
// reported once, and the connection and the other registers stay.
TEST(ModbusPolling, ARegisterAnsweredWithAnExceptionIsLeftOutAndTheOthersRead) {
  LoggedTempDir dir;
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--unit", "255", "--count", "45000,0", "--float", "100=3",
                       "--uint16", "200=215", "--float", "300=4", "--exception", "100"},
                      dir.file("sim.log"));
  PolledCounter counter(sim.port(), {configured("pm25", "float32", 100), configured("temperature", "uint16", 200, 62),
                                     configured("pm10", "float32", 300)},
                        "QVN-1");

  ASSERT_TRUE(sim.waitForLog(atLeastCountReads(3), 10s));
  counter.device.stopReading();
  auto requests = parseSimRequests(sim.logLines());
  auto polls = pollsPerConnection(requests);
  EXPECT_EQ(polls.size(), 1u) << "the connection was dropped";
  std::vector<int> read;
  for (auto& r : requestsOf(requests, MODBUS_FC_WRITE_AND_READ_REGISTERS)) read.push_back(r.addr);
  ASSERT_GE(read.size(), 9u);
  for (size_t i = 0; i + 2 < read.size(); i += 3) EXPECT_EQ(read[i + 1] - read[i], 100) << i;
  EXPECT_EQ(counter.device.GetTeleMetryData(), (nlohmann::json{{"pm10", 4.0}, {"temperature", 21.5}}));
  EXPECT_EQ(Sandbox::countLines(dir.file("vaza_log.txt"),
                                "emergency Modbus sensor QVN-1 refuses register pm25 \\(100\\): Illegal data address; "
                                "it is left out until it reads again$"),
            1)
      << dir.log();
  EXPECT_EQ(Sandbox::countLines(dir.file("vaza_log.txt"), "Write/Read failed"), 0);
}

TEST(ModbusPolling, TwoDevicesNeverPollAtTheSameTime) {
  TempDir dir;
  // Slow answers and a record read at every poll make polls long enough to
  // overlap if nothing kept them apart.
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--delay-ms", "40", "--unit", "255", "--count", "45000,0",
                       "--float", "100=1", "--float", "102=2", "--float", "104=3"},
                      dir.file("sim.log"));
  auto registers = {configured("pm1", "float32", 100), configured("pm25", "float32", 102),
                    configured("pm10", "float32", 104)};
  PolledCounter a(sim.port(), registers);
  PolledCounter b(sim.port(), registers);

  ASSERT_TRUE(sim.waitForLog(atLeastCountReads(8), 15s));
  a.device.stopReading();
  b.device.stopReading();
  // All of one poll must come from one connection.
  auto polls = pollsPerConnection(parseSimRequests(sim.logLines()));
  ASSERT_EQ(polls.size(), 2u);
  for (auto& [conn, count] : polls) EXPECT_GE(count, 3) << conn;
}

}  // namespace
