// Connections held open against the whole gateway under a lowered open-file
// limit: the sandbox runs vaza with one configured logger, its open-file
// limit is lowered with prlimit once it listens, and from the LAN namespace
// a flood of connections that never identify (tests/logger_sim "hold", a
// blank every second) meets a simulated logger.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;

// Connections the gateway lets wait for their identity (its default).
constexpr int unidentifiedBound = 64;

int openDescriptors(int pid) {
  std::error_code ignored;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++count;
  return count;
}

// The gateway started with one logger configured and listening; its soft and
// hard open-file limits then (after `beforeTheLimit`) set to what it holds now plus `spare`.
void startLimitedGateway(Sandbox& box, int spare, const std::function<void()>& beforeTheLimit = {}) {
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
  box.startBroker();
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("Wireless Server intinialized")) << box.gatewayOutput();
  ASSERT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/")) << box.gatewayOutput();
  std::this_thread::sleep_for(2s);  // the cloud connection and the bus settle
  if (beforeTheLimit) beforeTheLimit();
  const int pid = box.gatewayPid();
  const std::string limit = std::to_string(openDescriptors(pid) + spare);
  CommandResult set = box.exec(Sandbox::gateway, {"prlimit", "--pid", std::to_string(pid), "--nofile=" + limit + ":" + limit});
  ASSERT_EQ(set.exitCode, 0) << set.output;
}

// The undefined-behaviour sanitizer of the test build checks the type of a
// polymorphic object it has not met before by probing memory through a
// pipe; with no descriptor left that probe fails and it reports (and ends)
// the gateway. A connection that ends in an EOF, before the limit is
// lowered, lets it meet the error category that the held connections'
// EOFs will use once they are let go. An unsanitized gateway needs none of
// this.
void meetEndOfFileFirst(Sandbox& box, const TempDir& dir) {
  startSimulatedLogger(box, dir, "early", {{"sno", "LOG-1"}, {"disconnect_at", 1}});
  ASSERT_TRUE(box.waitForOutput("Client disconnected gracefully \\(EOF\\)")) << box.gatewayOutput();
}

// The last count of connections the holders still had open, or -1.
int lastOpenCount(const Sandbox& box, const std::string& name) {
  const std::string log = box.processLog(name);
  const std::regex line("OPEN (\\d+)");
  int open = -1;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    open = std::stoi((*it)[1]);
  return open;
}

// More connections than descriptors to spare: the oldest unidentified ones
// are closed as new ones come, so the logger connecting after them all is
// fetched, and the log file goes on.
TEST(WirelessFloodE2e, ConnectionsThatNeverIdentifyLeaveRoomForALogger) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  startLimitedGateway(box, unidentifiedBound + 40);
  startSimulatedLogger(box, dir, "holders", {{"hold", 3 * unidentifiedBound}, {"trickle_ms", 1000}});
  ASSERT_TRUE(eventually(20s, [&] {
    const int open = lastOpenCount(box, "holders");
    return open >= 0 && open <= unidentifiedBound;
  })) << box.processLog("holders");
  startSimulatedLogger(box, dir, "logger", {{"sno", "LOG-1"}, {"periods", {{"1", 5}}}});

  EXPECT_TRUE(waitForLoggerLog(box, "logger", "^CLOSED$", 1, 30s)) << box.gatewayOutput();
  EXPECT_TRUE(box.waitForLogFile("Fetch complete, last record read: 5 with Period: 1, for Device: LOG-1"))
      << box.gatewayLogFile();
  EXPECT_TRUE(box.waitForLogFile("A connection not identified yet is closed to make room for a newer one"));
  EXPECT_TRUE(box.gatewayRunning());
}

// Fewer descriptors than the bound: accepting fails for want of them, which
// the log file still records, once a second and not in a busy loop; once
// the holders let go, the logger waiting behind them is served.
TEST(WirelessFloodE2e, OutOfDescriptorsTheGatewayLogsAndAcceptsAgain) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  startLimitedGateway(box, 20, [&] { meetEndOfFileFirst(box, dir); });
  startSimulatedLogger(box, dir, "holders", {{"hold", 2 * unidentifiedBound}, {"trickle_ms", 1000}});
  ASSERT_TRUE(box.waitForLogFile("Accept error: Too many open files", 20s)) << box.gatewayOutput();
  startSimulatedLogger(box, dir, "logger", {{"sno", "LOG-1"}, {"periods", {{"1", 5}}}});
  const int before = box.countOutput("Accept error: Too many open files");
  std::this_thread::sleep_for(3s);
  EXPECT_LE(box.countOutput("Accept error: Too many open files") - before, 5);
  EXPECT_EQ(box.processLog("logger").find("CLOSED"), std::string::npos);

  box.stop("holders");
  EXPECT_TRUE(waitForLoggerLog(box, "logger", "^CLOSED$", 1, 30s)) << box.gatewayOutput();
  EXPECT_TRUE(box.waitForLogFile("Fetch complete, last record read: 5 with Period: 1, for Device: LOG-1"))
      << box.gatewayLogFile();
  EXPECT_TRUE(box.gatewayRunning());
}

}  // namespace
