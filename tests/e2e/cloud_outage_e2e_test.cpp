// Nothing handed to the MQTT library is lost across a cloud broker outage and
// a SIGKILL, in the sandbox: the cloud broker at 203.0.113.2:8883 is stopped,
// the publishing process in the gateway's namespace is killed during the
// outage and started again, and the broker comes back. The publishing process
// is this binary again (CloudOutageE2eChild.Publish), running the real cloud
// publisher, endpoint and client with a numbered device, in a mount namespace
// with the sandbox's settings and bin directories as /home/pi/settings and
// /home/pi/bin, like the gateway.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/outage_publisher.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(CloudOutageE2eChild, Publish) { publishWhenStartedAsPublisher("CloudOutageE2e"); }

std::string ownBinary() {
  char path[PATH_MAX] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

class OutageSandbox {
 public:
  OutageSandbox() {
    box.startBroker();
    box.subscribe();
    box.writeSettings("mqtt.config", std::string("cloud0\n"));
  }

  void startPublisher(const std::string& name, long first, int retrySeconds) {
    json config = {{"uri", "ssl://203.0.113.2:8883"},
                   {"ca", "/home/pi/settings/mqttVarloCloudOnPremFile.pub.pem"},
                   {"store", "/home/pi/bin/"},
                   {"handed", handedFile()},
                   {"first", first},
                   {"retrySeconds", retrySeconds}};
    setenv(outagePublisherVariable, config.dump().c_str(), 1);
    box.spawn(Sandbox::gateway, name,
              {"unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
               "set -e; mount -t tmpfs -o mode=0755 vaza-home /home; mkdir -p /home/pi/settings /home/pi/bin;"
               " mount --bind \"$1\" /home/pi/settings; mount --bind \"$2\" /home/pi/bin; shift 2; exec \"$@\"",
               "publisher", box.settingsDir(), box.binDir(), ownBinary(), "--gtest_filter=CloudOutageE2eChild.Publish"});
    unsetenv(outagePublisherVariable);
  }

  void killPublisher(const std::string& name) {
    std::ifstream record(box.stateDir() + "/pids/" + name);
    int pid = 0;
    if (record >> pid && pid > 0) kill(pid, SIGKILL);
    box.stop(name);
  }

  std::string handedFile() const { return box.stateDir() + "/handed"; }

  std::set<long> arrived() const { return telemetryNumbers(box.messages()); }

  Sandbox box;
};

TEST(CloudOutageE2e, NothingHandedOverIsLostAcrossOutageAndKill) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  OutageSandbox sandbox;
  sandbox.startPublisher("publisher-1", 1, 1);
  ASSERT_TRUE(eventually(20s, [&] { return sandbox.arrived().size() >= 10; })) << sandbox.box.processLog("publisher-1");

  sandbox.box.stopBroker();
  std::this_thread::sleep_for(1s);
  sandbox.killPublisher("publisher-1");
  const std::set<long> beforeKill = handedNumbers(sandbox.handedFile());

  // Reconnects no sooner than 5 s after its start, when the broker is back
  // and a new subscriber listens.
  sandbox.startPublisher("publisher-2", 100000, 5);
  std::this_thread::sleep_for(1s);
  sandbox.box.startBroker();
  sandbox.box.subscribe();
  const std::set<long> handed = handedNumbers(sandbox.handedFile());
  ASSERT_GT(handed.size(), beforeKill.size());
  ASSERT_NE(handed.upper_bound(99999), handed.end()) << "the second publisher handed nothing over";

  bool complete = eventually(30s, [&] { return missingNumbers(handed, sandbox.arrived()).empty(); });
  std::vector<long> missing = missingNumbers(handed, sandbox.arrived());
  EXPECT_TRUE(complete) << missing.size() << " of " << handed.size() << " lost";
  // Both publishers' connections came from the cloud-side interface, port 8883.
  EXPECT_GE(Sandbox::countLines(sandbox.box.stateDir() + "/broker/mosquitto.log",
                                R"(New connection from 203\.0\.113\.1:8883 )"),
            2)
      << sandbox.box.brokerLog();
  sandbox.killPublisher("publisher-2");
}

}  // namespace
