/*
 * Drives BACnet end-to-end tests. It runs the node peer script and the client driver inside
 * sandbox hosts, builds gateway configurations, watches D-Bus Who-Is response signals and captures
 * the gateway's traffic with tshark. All peer and driver output passes through events, which drops
 * empty lines and anything that is not a JSON object before filtering on "event". A BACnetCapture
 * must exist before the traffic it should see; decoded and malformedFromGateway stop it first so
 * tshark reads a finished file.
 */
#include "support/bacnet_peer.h"

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/command.h"

namespace {

const std::string peerScript = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer/peer.js";

// Splits on newlines and drops empty lines, so a trailing newline adds no entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// tshark's output without its warning about running as root.
std::vector<std::string> tsharkLines(const std::string& text) {
  std::vector<std::string> out;
  for (std::string& line : lines(text)) {
    // Drops only the lines that begin with that text; any other tshark message stays in the
    // result.
    if (line.rfind("Running as user", 0) != 0) out.push_back(std::move(line));
  }
  return out;
}

// Gives four lowercase hex digits of the low 16 bits, high digit first: 22 gives "0016", and
// anything above 0xFFFF loses its upper bits.
std::string hex2(size_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
  return s;
}

std::vector<nlohmann::json> events(const std::string& output, const std::string& event) {
  std::vector<nlohmann::json> out;
  for (const std::string& line : lines(output)) {
    // Parsing without exceptions lets plain log or warning lines in the output be skipped instead
    // of failing the test.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    if (event.empty() || parsed.value("event", "") == event) out.push_back(parsed);
  }
  return out;
}

std::vector<std::string> peerCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", peerScript};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

nlohmann::json siteTestConfiguration(const std::vector<std::string>& site, int pollRate, const std::string& token,
                                     const std::string& telemetry) {
  std::vector<std::string> entries = site;
  // With --entries, the site command prints its bacnetDevices array; output that is not JSON makes
  // the parse below throw.
  entries.push_back("--entries");
  // Starts from the common configuration and overrides only the poll rate, the subscription
  // lifetime, the cloud device and the device list.
  nlohmann::json config = bacnetTestConfiguration();
  config["tukoconfig"]["pollrate"] = pollRate;
  config["tukoconfig"]["lifetime"] = 60;
  config["tukoconfig"]["gatewayDevice"] = {
      {"token", token}, {"telemetrytopic", telemetry}, {"attributetopic", "v1/devices/me/attributes"}};
  config["tukoconfig"]["bacnetDevices"] = nlohmann::json::parse(runCommand(entries).output);
  return config;
}

nlohmann::json bacnetTestConfiguration() {
  return nlohmann::json::parse(R"({"tukoconfig": {
  "name": "Plant room gateway", "deviceinstance": 389001, "location": "Basement",
  "description": "Boiler house", "pollrate": 10, "lifetime": 300, "database_revision": 4,
  "apdutimeout": 3000, "apduretries": 3, "udpport": 47808, "forcepush": 60,
  "cloudinstance": "ssl://203.0.113.2:8883", "log_level": "notice", "bbmdttl": 60,
  "bbmdaddress": "0.0.0.0", "bacnetDevices": [], "mqttDevices": []}})");
}

std::vector<nlohmann::json> peerRun(const Sandbox& box, const std::string& host, const std::vector<std::string>& args,
                                    const std::string& event) {
  return events(box.execOnHost(host, peerCommand(args)).output, event);
}

void peerStart(Sandbox& box, const std::string& host, const std::string& name, const std::vector<std::string>& args) {
  box.spawnOnHost(host, name, peerCommand(args));
}

std::vector<nlohmann::json> peerEvents(const Sandbox& box, const std::string& name, const std::string& event) {
  return events(box.processLog(name), event);
}

std::vector<nlohmann::json> clientDriverRun(const Sandbox& box, const std::vector<std::string>& args,
                                            const std::string& event) {
  std::vector<std::string> argv = {VAZA_BACNET_CLIENT_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandResult result = box.exec(Sandbox::gateway, argv);
  // The output is searched as well as the exit code, because a sanitizer report can come from a
  // driver that exits 0. Either case records a failure, but the events are still returned for
  // further checks.
  const bool sanitizerReport = result.output.find("Sanitizer") != std::string::npos ||
                               result.output.find("runtime error:") != std::string::npos;
  if (result.exitCode != 0 || sanitizerReport) ADD_FAILURE() << "the client driver failed:\n" << result.output;
  return events(result.output, event);
}

bool monitorWhoIsResponses(Sandbox& box) {
  // stdbuf makes dbus-monitor flush each line, so monitor.log fills as signals arrive rather than
  // only at exit.
  box.spawn(Sandbox::gateway, "monitor",
            {"stdbuf", "-oL", "dbus-monitor", "--address", box.dbusAddress(),
             "type='signal',interface='org.tuko.BACnet',member='whoisresponse'"});
  // NameAcquired or NameLost show that the monitor reached the bus; false when no matching line
  // appears within 10 s.
  return Sandbox::waitForLines(box.stateDir() + "/monitor.log", "NameAcquired|NameLost|member=",
                               std::chrono::seconds(10));
}

std::vector<std::string> whoIsResponses(const Sandbox& box) {
  std::vector<std::string> out;
  // Takes a signal's string argument of the form digits, comma, digits; every other log line is
  // ignored.
  static const std::regex text("^\\s*string \"([0-9]+,[0-9]+)\"");
  std::istringstream log(box.processLog("monitor"));
  std::smatch match;
  for (std::string line; std::getline(log, line);)
    if (std::regex_search(line, match, text)) out.push_back(match[1]);
  return out;
}

// The NPDU hex has two characters per octet, and the BVLC length adds its own 4 octets: 12 hex
// characters give 6 + 4 = 10, written "000a".
std::string unicastHex(const std::string& npduHex) { return "810a" + hex2(npduHex.size() / 2 + 4) + npduHex; }

// Waits until tshark reports the interface open, so frames sent after construction are captured;
// the result of the wait is not checked.
BACnetCapture::BACnetCapture(Sandbox& box) : box_(box), file_(box.stateDir() + "/bacnet.pcapng") {
  box_.spawn(Sandbox::gateway, "tshark",
             {"tshark", "-q", "-i", "eth0", "-f", "udp port 47808", "-w", file_});
  // tshark says so on standard error once the interface is open.
  Sandbox::waitForLines(box_.stateDir() + "/tshark.log", "Capturing on", Sandbox::defaultTimeout);
}

void BACnetCapture::stop() {
  // A second stop, including the one inside decoded or malformedFromGateway, does nothing.
  if (stopped_) return;
  // Let the last frames reach the capture file before it closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  box_.stop("tshark");
  stopped_ = true;
}

std::vector<std::string> BACnetCapture::decoded(const std::vector<std::string>& fields) {
  stop();
  // Only frames from the gateway's address that carry a BVLC header are decoded, so the peers' own
  // traffic does not show up.
  std::vector<std::string> argv = {"tshark", "-r", file_, "-Y", "ip.src == 198.51.100.1 && bvlc", "-T", "fields"};
  for (const std::string& f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  return tsharkLines(runCommand(argv).output);
}

std::vector<std::string> BACnetCapture::malformedFromGateway() {
  stop();
  // Fields are frame number, summary line and any raw data tshark could not dissect.
  CommandResult r = runCommand({"tshark", "-r", file_, "-Y",
                                "ip.src == 198.51.100.1 && (_ws.malformed || _ws.expert.severity >= error)", "-T",
                                "fields", "-e", "frame.number", "-e", "_ws.col.Info", "-e", "data.data"});
  return tsharkLines(r.output);
}
