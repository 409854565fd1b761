// The gateway as a whole at start-up: each test starts the sandbox (gateway,
// LAN and cloud namespaces, private system bus) and the built vaza in it, and
// watches its standard output, the bus and the namespaces.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/eventually.h"
#include "support/read_file.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// "<%Y-%b-%dT%H:%M:%S> <level name> <message>"
const std::string timePrefix = R"(^\d{4}-[A-Z][a-z]{2}-\d{2}T\d{2}:\d{2}:\d{2} )";
const std::string usingLine = timePrefix + R"(emergency Using 198\.51\.100\.1/198\.51\.100\.255 on eth0$)";
const std::string waitLine =
    timePrefix +
    R"(emergency Can't get IP settings for eth0\. Will wait 1 second and try again\. Is the cable unplugged\?$)";
const std::string corruptedLine = timePrefix + "emergency Corrupted Configuration File!$";

bool processGone(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

bool busHasGateway(const Sandbox& box) {
  CommandResult list = box.busctl({"list", "--no-pager"});
  return list.exitCode == 0 && list.output.find("org.tuko.service1") != std::string::npos;
}

TEST(FoundationE2e, StartsOnEth0TakesItsBusNameAndLeavesNothingBehind) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput(usingLine)) << box.gatewayOutput();
  EXPECT_TRUE(eventually(10s, [&] { return busHasGateway(box); })) << box.busctl({"list"}).output;
  // Local tools may call the gateway (the bus policy lets method calls through).
  CommandResult ping = box.busctl({"call", "org.tuko.service1", "/", "org.freedesktop.DBus.Peer", "Ping"});
  EXPECT_EQ(ping.exitCode, 0) << ping.output;
  EXPECT_TRUE(box.gatewayRunning());
  // The gateway's /home/pi exists only in its own mount namespace.
  EXPECT_EQ(readFile("/proc/self/mounts").find("/home/pi"), std::string::npos);

  const std::vector<int> pids = box.pids();
  const std::string id = box.id();
  ASSERT_GE(pids.size(), 2u);  // the bus and the gateway
  box.down();

  EXPECT_EQ(runCommand({"ip", "netns", "list"}).output.find(id), std::string::npos);
  for (int pid : pids) EXPECT_TRUE(eventually(5s, [&] { return processGone(pid); })) << "pid " << pid;
  std::string mounts = readFile("/proc/self/mounts");
  EXPECT_EQ(mounts.find(id), std::string::npos) << mounts;
  EXPECT_EQ(mounts.find(box.stateDir()), std::string::npos) << mounts;
}

TEST(FoundationE2e, WaitsOnceASecondForAnAddressOnEth0) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box(Sandbox::Options{.eth0Address = false});
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput(waitLine)) << box.gatewayOutput();
  auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(box.waitForOutput(waitLine, 10s, 4)) << box.gatewayOutput();
  auto threeMore = std::chrono::steady_clock::now() - first;
  EXPECT_GT(threeMore, 2500ms);
  EXPECT_LT(threeMore, 5000ms);
  EXPECT_EQ(box.countOutput("Using "), 0);
  EXPECT_FALSE(busHasGateway(box));  // the bus comes after the network

  box.addEth0Address();
  ASSERT_TRUE(box.waitForOutput(usingLine, 5s)) << box.gatewayOutput();
  int waits = box.countOutput(waitLine);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(box.countOutput(waitLine), waits);
  EXPECT_TRUE(eventually(10s, [&] { return busHasGateway(box); }));
}

TEST(FoundationE2e, LookAlikeInterfacesDoNotCountButAnAliasOfEth0Does) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box(Sandbox::Options{.eth0Address = false});
  const std::string lan = box.namespaceName(Sandbox::lan);
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"ip", "link", "add", "eth0.100", "type", "veth", "peer", "name", "lan100", "netns", lan},
           {"ip", "addr", "add", "192.0.2.1/24", "brd", "+", "dev", "eth0.100"},
           {"ip", "link", "set", "eth0.100", "up"}}) {
    CommandResult r = box.exec(Sandbox::gateway, command);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput(waitLine, 10s, 2)) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("Using "), 0) << box.gatewayOutput();

  CommandResult alias = box.exec(Sandbox::gateway, {"ip", "addr", "add", "198.51.100.1/24", "brd", "+", "dev",
                                                    "eth0", "label", "eth0:1"});
  ASSERT_EQ(alias.exitCode, 0) << alias.output;
  EXPECT_TRUE(box.waitForOutput(usingLine, 5s)) << box.gatewayOutput();
}

struct SettingsCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  int corruptedLines;  // two per unusable file: one from the reader, one from start-up
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.what; }

class FoundationE2eSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(FoundationE2eSettings, UnusableFilesAreReportedAndStartUpGoesOn) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  for (const auto& [name, content] : GetParam().files) box.writeSettings(name, content);
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput(usingLine)) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput(corruptedLine), GetParam().corruptedLines) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("Corrupted"), GetParam().corruptedLines) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Files, FoundationE2eSettings,
    testing::Values(
        // Four required files missing; the tasking file is optional and its
        // absence is not reported.
        SettingsCase{"Missing", {}, 8},
        SettingsCase{"Malformed",
                     {{"tuko.json", "{\"tukoconfig\": {"},
                      {"serial.json", "not json"},
                      {"modbusConfiguration.json", ""},
                      {"wirelessDeviceConfiguration.json", "[1, 2"},
                      {"wirelessDeviceTaskingConfiguration.json", "}"}},
                     10},
        // 150,000 levels (300 kB) would overflow the stack wherever the
        // document went; it is refused like malformed JSON, the other files
        // are missing.
        SettingsCase{"NestedTooDeep",
                     {{"tuko.json", R"({"tukoconfig": {"bacnetDevices": )" + std::string(150000, '[') +
                                        std::string(150000, ']') + "}}"}},
                     8}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.what); });

}  // namespace
