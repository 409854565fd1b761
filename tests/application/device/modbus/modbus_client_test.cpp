// The Modbus client against real peers: the simulated particle counter on
// loopback for Modbus TCP, and socat pseudo-terminals for the serial line.
#include "application/device/modbus/modbus_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "application/device/modbus/modbus_device_list_loader.h"
#include "support/loopback_port.h"
#include "support/modbus_simulator.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Counts overlapping matches, because each search restarts one character past the previous hit
// rather than past the whole match. For example, "aaa" in "aaaa" is found at 0, then at 1, then
// not at all, giving 2.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ModbusClient, ARefusedTCPConnectionLeavesTheClientDisconnectedWithoutAContext) {
  MODBUSClient client("127.0.0.1", freeLoopbackPort(), 1);  // nobody listens there
  testing::internal::CaptureStdout();
  // EstablishConnection receives the client itself as its argument, and the tests pass the same
  // object they call it on.
  client.EstablishConnection(&client);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(client.getConnection());
  // A failed connect must leave no context behind, so a caller checking getModbusCTX for null sees
  // the failure just as one checking getConnection does.
  EXPECT_EQ(client.getModbusCTX(), nullptr);
  // The constructor's third argument, 1, is printed as the response time-out. The refusal text is
  // followed by the address with no separator.
  EXPECT_NE(out.find("TCP Time out for modbus connection response: 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Modbus IP Connection failed: Connection refused127.0.0.1\n"), std::string::npos) << out;
}

TEST(ModbusClient, FailedRequestsReportTimeOutsAndExceptionsByTheirErrorNumber) {
  TempDir dir;
  // Port 0 lets the simulator pick a free port, which sim.port() reports. The two count words 1
  // and 2 are what the check at 48 sums to 3.
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--unit", "255", "--count", "1,2"}, dir.file("sim.log"));
  MODBUSClient client("127.0.0.1", sim.port(), 1);
  testing::internal::CaptureStdout();
  client.EstablishConnection(&client);
  ASSERT_TRUE(client.getConnection());

  // The unit id given here must match the simulator's --unit, 255, or requests go unanswered, as
  // the unit-9 case further down shows.
  client.setMODBUSClient(client.getModbusCTX(), 255);
  uint16_t words[2] = {0, 0};
  // A successful read returns the number of words read, here the two record-count words at 8000.
  EXPECT_EQ(client.modbusRead(8000, 2, words), 2);
  EXPECT_EQ(words[0] + words[1], 3);
  uint16_t select[2] = {1, 2};
  EXPECT_EQ(client.modbusWriteRead(8002, 2, select, 8000, 2, words), 2);
  // Past the end of the sensor's registers: an exception answer, returned
  // for the caller to report.
  EXPECT_EQ(client.modbusWriteRead(8002, 2, select, 65535, 2, words), EMBXILADD);
  // The returned error number is classified as a sensor exception, which is what lets callers tell
  // it apart from a transport failure such as ETIMEDOUT.
  EXPECT_TRUE(IMODBUSClient::isExceptionResponse(EMBXILADD));
  // Plain modbusRead reports the same failure as -1, while modbusWriteRead returns the error
  // number itself.
  EXPECT_EQ(client.modbusRead(65535, 2, words), -1);
  // A unit id the sensor does not answer: the request times out.
  client.setMODBUSClient(client.getModbusCTX(), 9);
  EXPECT_EQ(client.modbusWriteRead(8002, 2, select, 100, 2, words), ETIMEDOUT);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Modbus Connected!127.0.0.1\n"), std::string::npos) << out;
  // An exception answer to a write/read is not printed by the client, because reporting it is left
  // to the caller. The read failure below, however, is printed with the library's error text.
  EXPECT_EQ(out.find("Write/Read failed: Register That failed is - 65535"), std::string::npos) << out;
  EXPECT_NE(out.find("Read failed: 127.0.0.1: Illegal data address\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Write/Read failed: Register That failed is - 100 With Error Code: Connection timed out\n"),
            std::string::npos) << out;
}

TEST(ModbusClient, AReconnectionClosesTheEarlierConnection) {
  TempDir dir;
  ModbusSimulator sim({"--tcp", "127.0.0.1:0", "--unit", "255"}, dir.file("sim.log"));
  MODBUSClient client("127.0.0.1", sim.port(), 1);
  client.EstablishConnection(&client);
  ASSERT_TRUE(client.getConnection());
  // Clearing the flag makes the next EstablishConnection connect again. The simulator must then
  // log two accepts but only one close, so the first socket was closed and the second stays open.
  client.setConnection(false);
  client.EstablishConnection(&client);
  ASSERT_TRUE(client.getConnection());
  EXPECT_TRUE(sim.waitForLog(
      [](auto& log) {
        size_t accepted = 0, closed = 0;
        for (auto& line : log)
          accepted += line.find(" accepted ") != std::string::npos, closed += line.find(" closed ") != std::string::npos;
        return accepted == 2 && closed == 1;
      },
      5s));
}

TEST(ModbusClient, AnAbsentSerialLineIsRetriedUntilItIsThere) {
  TempDir dir;
  MODBUSClient client(dir.file("ttyGateway"), 38400, 'N', 1, 1, 200ms);
  testing::internal::CaptureStdout();
  std::thread connecting([&] { client.EstablishConnection(&client); });
  // With a 200 ms retry wait, 700 ms without the line allows at least two failed attempts, which
  // the check at 97 relies on.
  std::this_thread::sleep_for(700ms);
  PtyPair line(dir.path());
  connecting.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client.getConnection());
  EXPECT_NE(client.getModbusCTX(), nullptr);
  EXPECT_GE(occurrences(out, "RTU Connection failed: No such file or directory\n"), 2u) << out;
  EXPECT_NE(out.find("RTU Reconnected\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Modbus Connected!RTU\n"), std::string::npos) << out;
}

TEST(ModbusClient, TwoSensorsFindingTheSerialLineDownOpenItOnce) {
  TempDir dir;
  PtyPair line(dir.path());
  MODBUSClient client(line.gatewaySide(), 38400, 'E', 1, 1, 200ms);
  testing::internal::CaptureStdout();
  std::thread first([&] { client.EstablishConnection(&client); });
  // Two threads connect the same client at once. Exactly one "RTU Reconnected" line is expected,
  // so concurrent callers must not both open the line.
  std::thread second([&] { client.EstablishConnection(&client); });
  first.join();
  second.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client.getConnection());
  EXPECT_EQ(occurrences(out, "RTU Reconnected\n"), 1u) << out;
}

// The line appears just after the first attempt and is opened at the next
// one, a whole wait later: not sooner, and not at once.
TEST(ModbusClient, TheSerialLineIsRetriedAfterTheWait) {
  constexpr auto wait = 2s;
  TempDir dir;
  MODBUSClient client(dir.file("ttyGateway"), 38400, 'N', 1, 1, wait);
  testing::internal::CaptureStdout();
  auto start = std::chrono::steady_clock::now();
  std::thread connecting([&] { client.EstablishConnection(&client); });
  std::this_thread::sleep_for(200ms);
  PtyPair line(dir.path());
  connecting.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(client.getConnection());
  // The line exists 200 ms in, yet the connect must take at least the whole 2 s wait and less than
  // 3 s. This shows exactly one retry after one failed attempt.
  EXPECT_GE(elapsed, wait);
  EXPECT_LT(elapsed, wait + 1s);
  EXPECT_EQ(occurrences(out, "RTU Connection failed: "), 1u) << out;
}

// The gateway's own loader waits thirty seconds between attempts.
TEST(ModbusClient, TheGatewayRetriesTheSerialLineEveryThirtySeconds) {
  EXPECT_EQ(ModbusWaits{}.rtuRetry, 30s);
}

}  // namespace
