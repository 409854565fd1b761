#pragma once

// The unmodified gateway in throw-away namespaces, for end-to-end tests; a
// thin layer over sandbox/sandbox.sh (see there for the layout).
//
//   SKIP_WITHOUT_SANDBOX();
//   Sandbox box;                               // namespaces, eth0 198.51.100.1/24, private bus
//   box.writeSettings("tuko.json", document);  // the gateway's /home/pi/settings/tuko.json
//   box.startBroker();                         // TLS on 203.0.113.2:8883, CA in the trust stores
//   box.subscribe();                           // records everything the cloud broker receives
//   box.startGateway();
//   ASSERT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/"));
//   auto received = box.waitForMessages("v1/devices/me/telemetry", 1);
//   box.exec(Sandbox::lan, {"ip", "addr", "add", "198.51.100.7/24", "dev", "lan0"});
//   box.spawn(Sandbox::lan, "modbus", {VAZA_MODBUS_SIM, "--tcp", ...});  // log: processLog("modbus")
//   box.addLanHost("dev1", "198.51.100.21");   // a BACnet device's own namespace on the LAN
//   box.spawnOnHost("dev1", "peer", {"node", "peer.js", ...});
//
// Every Sandbox has names of its own, so tests run in parallel. The destructor
// ends every process and deletes every namespace, also after a failed
// assertion, and fails the test when the gateway's output holds a sanitizer
// report. Should the test process die first, a watcher started with the
// sandbox tears it down. Waits poll; regexes (ECMAScript) are matched against
// single lines. Restarting the gateway starts its output file afresh; a
// restarted broker appends to its log.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/temp_dir.h"

// The first line of an end-to-end test: skipped, with the reason, where no
// sandbox can be made.
#define SKIP_WITHOUT_SANDBOX() \
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;

struct MqttMessage {
  std::string topic;
  int qos = 0;
  bool retained = false;
  std::string payload;
};

class Sandbox {
 public:
  enum Namespace { gateway, lan, cloud };

  struct Options {
    bool eth0Address = true;  // false: eth0 is up without an address (see addEth0Address)
    bool dbus = true;         // the private system bus
  };

  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout defaultTimeout{15000};

  // Why sandboxes cannot be made here (not root, a tool missing), or nothing.
  static std::optional<std::string> unavailable();

  Sandbox() : Sandbox(Options{}) {}
  explicit Sandbox(Options options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Ends everything; the destructor does it too. Safe to repeat.
  void down();

  const std::string& id() const { return id_; }
  std::string namespaceName(Namespace ns) const;
  const std::string& stateDir() const { return state_.path(); }
  std::string settingsDir() const { return state_.file("settings"); }
  std::string binDir() const { return state_.file("bin"); }
  std::string workDir() const { return state_.file("work"); }
  std::string dbusAddress() const;

  void addEth0Address();

  // Settings files, by name in /home/pi/settings.
  void writeSettings(const std::string& name, const std::string& content) const;
  void writeSettings(const std::string& name, const nlohmann::json& document) const;
  std::string readSettings(const std::string& name) const;

  struct GatewayOptions {
    // When set (e.g. "8m"), the gateway's /home/pi/bin is a tmpfs of that size
    // of its own, inside its mount namespace (see gatewayPath), not binDir().
    std::string binTmpfsSize = {};
    // Another build of vaza (a Release build for figures); the built one when empty.
    std::string binary = {};
  };
  void startGateway() { startGateway(GatewayOptions{}); }
  void startGateway(const GatewayOptions& options);
  void stopGateway();
  // Ends the gateway with SIGKILL, as a power cut would, and waits until it is gone.
  void killGateway();
  bool gatewayRunning() const;
  // The gateway's process id (for prlimit, /proc); 0 before it was started.
  int gatewayPid() const;
  // A path as the running gateway sees it, inside its mount namespace.
  std::string gatewayPath(const std::string& path) const;
  std::string gatewayOutput() const;  // standard output and error
  std::string gatewayLogFile() const;  // ./vaza_log.txt
  bool waitForOutput(const std::string& regex, Timeout timeout = defaultTimeout, int count = 1) const;
  bool waitForLogFile(const std::string& regex, Timeout timeout = defaultTimeout, int count = 1) const;
  int countOutput(const std::string& regex) const;

  // Runs a command in a namespace and waits for it.
  CommandResult exec(Namespace ns, const std::vector<std::string>& argv) const;
  // Starts a command in a namespace in the background, ended by stop or down.
  void spawn(Namespace ns, const std::string& name, const std::vector<std::string>& argv);
  void stop(const std::string& name);
  std::string processLog(const std::string& name) const;

  // A host of its own on the LAN bridge (name: 1 to 10 of a-z0-9), which
  // hears the gateway's broadcasts; or on the routed subnet 192.0.2.0/24
  // behind a router at 198.51.100.254 (made with the first remote host).
  void addLanHost(const std::string& host, const std::string& address);
  void addRemoteHost(const std::string& host, const std::string& address);
  CommandResult execOnHost(const std::string& host, const std::vector<std::string>& argv) const;
  void spawnOnHost(const std::string& host, const std::string& name, const std::vector<std::string>& argv);

  // The cloud broker (cloud namespace, TLS on 203.0.113.2:8883); its log shows
  // every connection with source address and port.
  void startBroker();
  void stopBroker() { stop("broker"); }
  std::string brokerLog() const;
  // The gateway's own broker (gateway namespace, TLS on 127.0.0.1:50000, CA in
  // settings/ca.crt); test clients use plain MQTT on 127.0.0.1:50001 there.
  void startLocalBroker();
  std::string localBrokerLog() const;

  // Records from now on every message the cloud broker receives on `topic`
  // (QoS and retain flag as published).
  void subscribe(const std::string& topic = "#");
  std::vector<MqttMessage> messages() const;
  // Waits until at least `count` recorded messages have a topic matching
  // `topicRegex` and returns those.
  std::vector<MqttMessage> waitForMessages(const std::string& topicRegex, size_t count = 1,
                                           Timeout timeout = defaultTimeout) const;

  CommandResult busctl(const std::vector<std::string>& args) const;

  // Every process the sandbox started and still records, by pid.
  std::vector<int> pids() const;

  // Counts lines of `path` matching `regex`; waits until there are `count`.
  static int countLines(const std::string& path, const std::string& regex);
  static bool waitForLines(const std::string& path, const std::string& regex, Timeout timeout, int count = 1);

 private:
  CommandResult script(const std::vector<std::string>& args) const;
  void scriptOrThrow(const std::vector<std::string>& args) const;

  TempDir state_;
  std::string id_;
  bool up_ = false;
  int subscribers_ = 0;
};
