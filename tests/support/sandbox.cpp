/*
 * Drives the sandbox shell script for end-to-end tests. Most methods become one script subcommand
 * with the state directory as the first argument, then read back what the script leaves there: the
 * env file of key=value lines, the pids records and each process's log. The constructor runs up,
 * and dbus when asked. down tears everything down once, then searches the gateway's output for
 * sanitizer reports. Subscribers are numbered processes whose tab-separated logs messages parses,
 * and every wait polls a predicate every 50 ms until a deadline.
 */
#include "support/sandbox.h"

#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/read_file.h"

namespace {

const std::string sandboxScript = VAZA_SANDBOX_SCRIPT;

// Returns the rest of the first line that starts with key and '='. The '=' tells a key apart from
// a longer one that begins with it, such as A and AB. Empty when the file or the key is missing.
std::string valueOf(const std::string& envFile, const std::string& key) {
  std::istringstream lines(readFile(envFile));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// Decodes two hex digits to an octet, so "4f0a" gives the octets 0x4f and 0x0a; a trailing odd
// digit is dropped, and stoi throws on a pair that is not hex.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The predicate is always tried at least once, and once more after the sleep that crosses the
// deadline, so a zero timeout still checks.
template <typename Predicate>
bool pollUntil(Sandbox::Timeout timeout, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Asks the shell, so the lookup follows the same PATH the script will use.
bool hasTool(const std::string& name) {
  return runCommand({"sh", "-c", "command -v " + name}).exitCode == 0;
}

}  // namespace

// Checks root first, then each tool in order, and gives the first missing one as the reason.
std::optional<std::string> Sandbox::unavailable() {
  if (geteuid() != 0) return "needs root (network namespaces)";
  for (const char* tool : {"ip", "unshare", "setsid", "dbus-daemon", "busctl", "mosquitto", "mosquitto_sub", "openssl"}) {
    if (!hasTool(tool)) return std::string("needs ") + tool;
  }
  return std::nullopt;
}

Sandbox::Sandbox(Options options) {
  // The owner lets the sandbox clean up after a test binary that crashed.
  std::vector<std::string> up = {"up", stateDir(), "--owner", std::to_string(getpid())};
  if (!options.eth0Address) up.push_back("--no-address");
  up_ = true;  // down is safe after a partial up
  CommandResult result = script(up);
  // A constructor that throws never runs the destructor, so down runs here at once.
  if (result.exitCode != 0) {
    down();
    throw std::runtime_error("sandbox up failed: " + result.output);
  }
  // Read after up, which writes the env file; subscriber client ids are built from it.
  id_ = valueOf(state_.file("env"), "SANDBOX_ID");
  // Same reason as above: a failed dbus step must not leave the namespaces behind.
  try {
    if (options.dbus) scriptOrThrow({"dbus", stateDir()});
  } catch (...) {
    down();
    throw;
  }
}

Sandbox::~Sandbox() { down(); }

// up_ is cleared once the script has run, so a repeated call returns at once, and only the call
// that tore down checks the output.
void Sandbox::down() {
  if (!up_) return;
  script({"down", stateDir()});
  up_ = false;
  // The gateway is built with the sanitizers too, but runs in a process of
  // its own: its reports would pass unseen unless a test looked for them.
  const std::string output = gatewayOutput();
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    if (output.find(report) != std::string::npos) ADD_FAILURE() << "the gateway reported " << report << ":\n" << output;
  }
}

// The script path comes first, then the subcommand and its arguments; the exit code is returned,
// not checked.
CommandResult Sandbox::script(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {sandboxScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv);
}

// args.front() is the subcommand named in the message, so args must not be empty.
void Sandbox::scriptOrThrow(const std::vector<std::string>& args) const {
  CommandResult result = script(args);
  if (result.exitCode != 0) throw std::runtime_error("sandbox " + args.front() + " failed: " + result.output);
}

// ns indexes keys, so the enum order gateway, lan, cloud must stay aligned with NS_GW, NS_LAN and
// NS_CLOUD.
std::string Sandbox::namespaceName(Namespace ns) const {
  static const char* const keys[] = {"NS_GW", "NS_LAN", "NS_CLOUD"};
  return valueOf(state_.file("env"), keys[ns]);
}

std::string Sandbox::dbusAddress() const { return valueOf(state_.file("env"), "DBUS_ADDRESS"); }

void Sandbox::addEth0Address() { scriptOrThrow({"address", stateDir()}); }

// Replaces any existing file of that name.
void Sandbox::writeSettings(const std::string& name, const std::string& content) const {
  std::ofstream(settingsDir() + "/" + name, std::ios::binary) << content;
}

void Sandbox::writeSettings(const std::string& name, const nlohmann::json& document) const {
  writeSettings(name, document.dump(4));
}

std::string Sandbox::readSettings(const std::string& name) const { return readFile(settingsDir() + "/" + name); }

void Sandbox::startGateway(const GatewayOptions& options) {
  // An empty binary option means the built gateway.
  std::vector<std::string> args = {"gateway", stateDir(), options.binary.empty() ? VAZA_BINARY : options.binary};
  if (!options.binTmpfsSize.empty()) args.insert(args.end(), {"--bin-size", options.binTmpfsSize});
  scriptOrThrow(args);
}

// The first number of the pids/gateway record, or 0 when the record is missing or unreadable.
int Sandbox::gatewayPid() const {
  std::istringstream record(readFile(state_.file("pids/gateway")));
  int pid = 0;
  record >> pid;
  return pid;
}

// /proc/<pid>/root shows the process's own mount namespace, so a tmpfs mounted only for the
// gateway is reachable through it.
std::string Sandbox::gatewayPath(const std::string& path) const {
  return "/proc/" + std::to_string(gatewayPid()) + "/root" + path;
}

void Sandbox::stopGateway() { stop("gateway"); }

// Sends SIGKILL only while gatewayRunning confirms the recorded pid is still the gateway, so a
// reused pid is not hit; then waits up to 10 s through eventually.
void Sandbox::killGateway() {
  std::istringstream record(readFile(state_.file("pids/gateway")));
  int pid = 0;
  if (record >> pid && gatewayRunning()) ::kill(pid, SIGKILL);
  eventually(std::chrono::seconds(10), [this] { return !gatewayRunning(); });
}

// The record holds a pid and a start time. The process counts as running only when
// /proc/<pid>/stat shows that same start time and a state other than zombie, so a pid reused by
// another process reads as not running.
bool Sandbox::gatewayRunning() const {
  std::istringstream record(readFile(state_.file("pids/gateway")));
  int pid = 0;
  std::string started;
  if (!(record >> pid >> started)) return false;
  // /proc/<pid>/stat: "pid (name) state ... starttime(22nd)"; a zombie has ended.
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name may itself hold spaces or ')', so the last ')' ends it, and +2 skips the ") "
  // after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> after;  // fields from the 3rd on
  for (std::string field; fields >> field;) after.push_back(field);
  // after[0] is field 3, the state, and after[19] is field 22, the start time; for "42 (vaza) S 1
  // ...", after begins with "S".
  return after.size() > 19 && after[0] != "Z" && after[19] == started;
}

std::string Sandbox::gatewayOutput() const { return processLog("gateway"); }

std::string Sandbox::gatewayLogFile() const { return readFile(workDir() + "/vaza_log.txt"); }

bool Sandbox::waitForOutput(const std::string& regex, Timeout timeout, int count) const {
  // gateway.log holds the gateway's standard output and error.
  return waitForLines(state_.file("gateway.log"), regex, timeout, count);
}

bool Sandbox::waitForLogFile(const std::string& regex, Timeout timeout, int count) const {
  // Matches are counted over the whole file on each poll, lines written before the call included.
  return waitForLines(workDir() + "/vaza_log.txt", regex, timeout, count);
}

int Sandbox::countOutput(const std::string& regex) const { return countLines(state_.file("gateway.log"), regex); }

CommandResult Sandbox::exec(Namespace ns, const std::vector<std::string>& argv) const {
  static const char* const commands[] = {"exec-gw", "exec-lan", "exec-cloud"};
  std::vector<std::string> args = {commands[ns], stateDir()};
  args.insert(args.end(), argv.begin(), argv.end());
  return script(args);
}

void Sandbox::spawn(Namespace ns, const std::string& name, const std::vector<std::string>& argv) {
  static const char* const names[] = {"gw", "lan", "cloud"};
  std::vector<std::string> args = {"spawn", names[ns], stateDir(), name};
  args.insert(args.end(), argv.begin(), argv.end());
  scriptOrThrow(args);
}

void Sandbox::addLanHost(const std::string& host, const std::string& address) {
  scriptOrThrow({"lan-host", stateDir(), host, address});
}

void Sandbox::addRemoteHost(const std::string& host, const std::string& address) {
  scriptOrThrow({"remote-host", stateDir(), host, address});
}

CommandResult Sandbox::execOnHost(const std::string& host, const std::vector<std::string>& argv) const {
  std::vector<std::string> args = {"exec-host", stateDir(), host};
  args.insert(args.end(), argv.begin(), argv.end());
  return script(args);
}

void Sandbox::spawnOnHost(const std::string& host, const std::string& name, const std::vector<std::string>& argv) {
  std::vector<std::string> args = {"spawn", "host:" + host, stateDir(), name};
  args.insert(args.end(), argv.begin(), argv.end());
  scriptOrThrow(args);
}

void Sandbox::stop(const std::string& name) { scriptOrThrow({"stop", stateDir(), name}); }

std::string Sandbox::processLog(const std::string& name) const { return readFile(state_.file(name + ".log")); }

void Sandbox::startBroker() { scriptOrThrow({"broker", stateDir()}); }

std::string Sandbox::brokerLog() const { return readFile(state_.file("broker/mosquitto.log")); }

void Sandbox::startLocalBroker() { scriptOrThrow({"local-broker", stateDir()}); }

std::string Sandbox::localBrokerLog() const { return readFile(state_.file("local-broker/mosquitto.log")); }

void Sandbox::subscribe(const std::string& topic) {
  // Subscribers are numbered from 1, which messages relies on to find their logs; the client id
  // joins the sandbox id and the subscriber name.
  const std::string name = "subscriber-" + std::to_string(++subscribers_);
  const std::string clientId = id_ + "-" + name;
  // MQTT 5 with retain-as-published keeps the publisher's retain flag, and
  // QoS 2 keeps its QoS; the payload goes as hex so that any byte survives.
  spawn(cloud, name,
        {"mosquitto_sub", "-h", "127.0.0.1", "-p", "1883", "-V", "5", "--retain-as-published", "-q", "2", "-i",
         clientId, "-t", topic, "-F", "%t\\t%q\\t%r\\t%x"});
  // Waits for the broker's SUBACK to this client. The $ keeps subscriber-1 from matching
  // subscriber-10, and a message published after the SUBACK is recorded.
  if (!waitForLines(state_.file("broker/mosquitto.log"), "Sending SUBACK to " + clientId + "$", defaultTimeout)) {
    throw std::runtime_error("subscriber " + clientId + " not subscribed: " + processLog(name));
  }
}

// Rereads every subscriber's log on each call; a line with fewer than three fields is skipped, and
// one without a fourth field gets an empty payload.
std::vector<MqttMessage> Sandbox::messages() const {
  std::vector<MqttMessage> result;
  for (int n = 1; n <= subscribers_; ++n) {
    std::istringstream lines(processLog("subscriber-" + std::to_string(n)));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      if (fields.size() < 3) continue;
      // atoi gives 0 for a QoS that is not a number, and retained holds only when the field is
      // exactly "1".
      MqttMessage message{fields[0], std::atoi(fields[1].c_str()), fields[2] == "1",
                          fields.size() > 3 ? fromHex(fields[3]) : std::string()};
      result.push_back(std::move(message));
    }
  }
  return result;
}

std::vector<MqttMessage> Sandbox::waitForMessages(const std::string& topicRegex, size_t count,
                                                  Timeout timeout) const {
  // Compiled once, outside the polling loop.
  const std::regex pattern(topicRegex);
  std::vector<MqttMessage> matching;
  // The match list is rebuilt on each poll. At the deadline whatever matched is returned, even
  // fewer than count, so callers check the size.
  pollUntil(timeout, [&] {
    matching.clear();
    for (auto& message : messages()) {
      if (std::regex_search(message.topic, pattern)) matching.push_back(message);
    }
    return matching.size() >= count;
  });
  return matching;
}

CommandResult Sandbox::busctl(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"busctl", stateDir()};
  all.insert(all.end(), args.begin(), args.end());
  return script(all);
}

// With the error_code overload a missing pids directory gives an empty list instead of an
// exception; records that do not start with a number are left out.
std::vector<int> Sandbox::pids() const {
  std::vector<int> result;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(state_.file("pids"), ignored)) {
    std::istringstream record(readFile(entry.path()));
    int pid = 0;
    if (record >> pid) result.push_back(pid);
  }
  return result;
}

// A missing file counts 0, and regex_search matches anywhere in a line.
int Sandbox::countLines(const std::string& path, const std::string& regex) {
  const std::regex pattern(regex);
  std::istringstream lines(readFile(path));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, pattern)) ++count;
  }
  return count;
}

// Static, so any file can be waited on, not only the sandbox's own logs.
bool Sandbox::waitForLines(const std::string& path, const std::string& regex, Timeout timeout, int count) {
  return pollUntil(timeout, [&] { return countLines(path, regex) >= count; });
}
