// A QoS 1 publish whose write fails because the broker has closed the
// connection and the MQTT library has not yet noticed: a program that prints
// what follows, never a test (it shows a fault of the library, Paho MQTT C
// 1.3.12). Build it in an ASan build to see the read of freed memory, in a
// Release build to see what the broker then gets.
//
//   publish_write_failure [runs of each variant (5)] [variant]
//
// Each run: a TLS mosquitto on loopback (sessions kept) and a recorder of
// what it gets, both in this process; a publisher in a child process (this
// program again) connects, hands over three numbered payloads of 7 kB and
// sees them delivered. The broker is then frozen, and the publisher shuts the
// sending side of its socket (as the broker's close had done it) and hands
// over payload 100: the library writes it, the write fails, and the library
// reports the connection lost. The broker restarts, the publisher waits for
// its connection to come back and hands over payload 200.
//
// Variants of the publisher:
//   endpoint  the gateway's cloud endpoint (VarloCloudMQTT) owning its
//             client, as the gateway runs them: its callbacks, the version
//             attribute, the publish lock, the link watch that makes the
//             client again when the library reports a publish failed;
//   client    the client alone (VarloMQTTClient with the endpoint's connect
//             options): no callback, one thread, one payload;
//   clean     the client alone with a clean session;
//   renewed   the client alone, destroyed once the connection is lost
//             (before the library reconnects it) and replaced by a new one
//             on the same store.
// Per variant it prints, over the runs: payload 100 and payload 200 at the
// broker, runs in which the broker closed the connection for a malformed
// packet, and runs in which the publisher ended abnormally (an
// AddressSanitizer report, whose first lines it prints once).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/cloud/varlo_cloud_mqtt.h"
#include "support/mqtt_recorder.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* childVariable = "VAZA_PUBLISH_WRITE_FAILURE_CHILD";
constexpr const char* clientId = "write-failure";
constexpr const char* telemetryTopic = "v1/devices/me/telemetry";
const std::vector<std::string> variants = {"endpoint", "client", "clean", "renewed"};

std::string numbered(long n) { return R"({"n":)" + std::to_string(n) + R"(,"a":")" + std::string(7000, 'x') + "\"}"; }

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// ---- the publisher (child) ----------------------------------------------------

void say(const std::string& statusFile, const std::string& line) { std::ofstream(statusFile, std::ios::app) << line << "\n"; }

class Publisher {
 public:
  explicit Publisher(const json& config)
      : variant_(config["variant"]), uri_(config["uri"]), store_(config["store"]) {
    options_.onPremPemFile = config["ca"];
    options_.minRetrySeconds = 1;
    start();
  }

  void start() {
    if (variant_ == "endpoint") {
      endpoint_ = std::make_unique<VarloCloudMQTT>(std::make_unique<VarloMQTTClient>(uri_, clientId, store_),
                                                   telemetryTopic, "v1/devices/me/attributes", clientId, options_);
      endpoint_->connect();
      return;
    }
    client_ = std::make_unique<VarloMQTTClient>(uri_, clientId, store_);
    // The connect options the endpoint fills for the gateway, taken from an
    // endpoint of a client of its own that never connects.
    VarloCloudMQTT optionsOnly(std::make_unique<VarloMQTTClient>(uri_, "options-only", store_ + "options/"),
                               telemetryTopic, "v1/devices/me/attributes", clientId, options_);
    mqtt::connect_options connectOptions = optionsOnly.connectOptions();
    connectOptions.set_clean_session(variant_ == "clean");
    client_->connect(connectOptions);
  }

  // Destroys the client (the endpoint first) and creates a new one on the
  // same store.
  void renew() {
    endpoint_.reset();
    client_.reset();
    start();
  }

  void publish(long n) {
    if (endpoint_) endpoint_->publish(numbered(n), false);
    else client_->publishCounted(telemetryTopic, numbered(n), 1, true);
  }

  bool connected() { return endpoint_ ? endpoint_->isConnected() : client_->is_connected(); }
  long undelivered() { return endpoint_ ? endpoint_->undeliveredPayloads() : client_->undelivered(); }
  const std::string& variant() const { return variant_; }

 private:
  std::string variant_;
  std::string uri_;
  std::string store_;
  CloudEndpointOptions options_;
  std::unique_ptr<VarloMQTTClient> client_;
  std::unique_ptr<VarloCloudMQTT> endpoint_;
};

[[noreturn]] void runPublisher(const json& config) {
  // The library opens its sockets without close-on-exec: the recorder's
  // connection came along from the parent.
  closefrom(3);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  const std::string status = config["status"];
  Publisher publisher(config);
  if (!waitUntil([&] { return publisher.connected(); }, 20s)) std::exit(2);
  for (long n = 1; n <= 3; ++n) publisher.publish(n);
  if (!waitUntil([&] { return publisher.undelivered() == 0; }, 20s)) std::exit(3);
  say(status, "ready");
  // Once the parent has frozen the broker, nothing the broker does reaches
  // the library before the write: the write alone decides.
  if (!waitUntil([&] { return std::ifstream(status + ".frozen").good(); }, 20s)) std::exit(4);
  // The child's only connection to the broker's port.
  const std::set<int> sockets = socketsConnectedTo(config["port"].get<uint16_t>());
  if (sockets.size() != 1) std::exit(7);
  shutdown(*sockets.begin(), SHUT_WR);
  publisher.publish(100);
  if (!waitUntil([&] { return !publisher.connected(); }, 20s)) std::exit(5);
  if (publisher.variant() == "renewed") publisher.renew();
  say(status, "lost");
  if (!waitUntil([&] { return publisher.connected(); }, 30s)) std::exit(6);
  publisher.publish(200);
  waitUntil([&] { return publisher.undelivered() == 0; }, 10s);
  std::this_thread::sleep_for(1s);
  std::exit(0);
}

// ---- the runs (parent) ----------------------------------------------------------

struct Outcome {
  bool arrived100 = false;
  bool arrived200 = false;
  bool malformed = false;
  bool abnormalEnd = false;
  std::string report;  // the child's sanitizer report, first lines
};

pid_t spawnPublisher(const json& config, const std::string& output) {
  std::string variable = std::string(childVariable) + "=" + config.dump();
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(variable.data());
  environment.push_back(nullptr);
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("own path unknown");
  path[length] = '\0';
  char* argv[] = {path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("publisher not started");
  return pid;
}

// Its exit status, killing it when it has not ended within the timeout.
int reap(pid_t pid, std::chrono::seconds timeout) {
  int status = 0;
  if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

Outcome runOnce(const std::string& variant) {
  TlsBroker broker;
  TempDir work;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "write-failure-recorder");
  const std::string status = work.file("status");
  json config = {{"variant", variant}, {"uri", broker.uri()}, {"ca", broker.caFile()}, {"port", broker.port()},
                 {"store", work.path() + "/"}, {"status", status}};
  pid_t child = spawnPublisher(config, work.file("publisher.log"));
  auto said = [&](const std::string& word) { return readFile(status).find(word) != std::string::npos; };
  if (waitUntil([&] { return said("ready"); }, 30s)) {
    broker.freeze();
    work.write("status.frozen", "");
    if (waitUntil([&] { return said("lost"); }, 30s)) broker.restart();
  }
  const int exitStatus = reap(child, 60s);

  // What the publisher handed over reaches the recorder once it has
  // reconnected after the restart too.
  auto numbersOf = [](const std::vector<RecordedMessage>& messages) {
    std::set<long> numbers;
    for (const auto& m : messages) {
      if (m.topic != telemetryTopic) continue;
      try {
        numbers.insert(json::parse(m.payload).at("n").get<long>());
      } catch (const std::exception&) {
      }
    }
    return numbers;
  };
  recorder.waitFor([&](const auto& messages) { auto n = numbersOf(messages); return n.count(100) && n.count(200); },
                   10s);
  const std::set<long> numbers = numbersOf(recorder.messages());
  Outcome outcome;
  outcome.arrived100 = numbers.count(100) > 0;
  outcome.arrived200 = numbers.count(200) > 0;
  outcome.malformed = broker.log().find("disconnected due to malformed packet") != std::string::npos;
  outcome.abnormalEnd = !WIFEXITED(exitStatus) || WEXITSTATUS(exitStatus) != 0;
  const std::string log = readFile(work.file("publisher.log"));
  auto report = log.find("ERROR: AddressSanitizer");
  if (report != std::string::npos) outcome.report = log.substr(report, 1500);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* config = std::getenv(childVariable)) runPublisher(json::parse(config));
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::string firstReport;
  std::cout << "variant   runs  payload 100 arrived  payload 200 arrived  malformed packet  publisher ended abnormally\n";
  for (const auto& variant : variants) {
    if (argc > 2 && variant != argv[2]) continue;
    int arrived100 = 0, arrived200 = 0, malformed = 0, abnormal = 0;
    for (int run = 0; run < runs; ++run) {
      Outcome o = runOnce(variant);
      arrived100 += o.arrived100;
      arrived200 += o.arrived200;
      malformed += o.malformed;
      abnormal += o.abnormalEnd;
      if (firstReport.empty()) firstReport = o.report;
    }
    std::printf("%-9s %4d  %19d  %19d  %16d  %26d\n", variant.c_str(), runs, arrived100, arrived200, malformed,
                abnormal);
    std::fflush(stdout);
  }
  if (!firstReport.empty()) std::cout << "\nthe first sanitizer report:\n" << firstReport << "\n";
  return 0;
}
