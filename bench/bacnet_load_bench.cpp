// The gateway under BACnet load, in the sandbox: a program that prints
// figures, never a test. Raw traffic comes from bench/bacnet_flood.py in LAN
// hosts, polled devices are tests/bacnet_peer/device.js.
//
//   bacnet_load_bench <vaza binary> <scenario>...
//
// Scenarios:
//   iams     10,000 I-Ams within 100 ms: how many "whoisresponse" signals,
//            and the time from the first I-Am sent to the last signal
//   whois    a 5 s flood of 10,000 Who-Is a second, then a ReadProperty:
//            the time to its answer
//   cov      <rate> unconfirmed COV notifications a second for 10 s (env
//            VAZA_COV_RATE, 5000 by default) while three devices are polled:
//            how many reached the notification callback, the telemetry of
//            the others during the flood, then 100 confirmed notifications
//            and the slowest SimpleACK
//   idle     no devices: context switches a second and CPU over 30 s
//   polled   20 devices x 20 objects (every other on COV): the same, over
//            60 s after a minute's warm-up
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/bacnet_peer.h"
#include "support/sandbox.h"
#include "support/simulated_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The gateway's address on the sandbox LAN: every flood is aimed at it, and start() waits for it
// in the startup line with its dots escaped for the regex.
const std::string gatewayAddress = "198.51.100.1";
// Made absolute through VAZA_SOURCE_DIR, so the script is found from any working directory.
const std::string flood = std::string(VAZA_SOURCE_DIR) + "/bench/bacnet_flood.py";
const std::string telemetry = "v1/devices/me/telemetry";
// Set from argv[1] in main before any scenario starts the gateway.
std::string binary;

// Starts from bacnetTestConfiguration and overrides only tukoconfig: poll rate 5, lifetime 120,
// the log level (notice unless given) and the device list; cov lowers pollrate to 2 afterwards.
json settings(const std::vector<json>& devices, const std::string& logLevel = "notice") {
  json config = bacnetTestConfiguration();
  json& s = config["tukoconfig"];
  s["pollrate"] = 5;
  s["lifetime"] = 120;
  s["log_level"] = logLevel;
  s["bacnetDevices"] = devices;
  s["gatewayDevice"] = {{"token", "bench-token"}, {"telemetrytopic", telemetry},
                        {"attributetopic", "v1/devices/me/attributes"}};
  return config;
}

// The broker and the telemetry subscription come up before the gateway so its first payloads are
// caught; a missing startup line throws with the gateway's output, and 2 s more pass before the
// scenario goes on.
void start(Sandbox& box, const json& config, bool cloud = false) {
  box.writeSettings("tuko.json", config);
  if (cloud) {
    box.startBroker();
    box.subscribe(telemetry);
  }
  box.startGateway({.binary = binary});
  // An emergency line, printed at every log level.
  if (!box.waitForOutput("Using 198\\.51\\.100\\.1/")) throw std::runtime_error(box.gatewayOutput());
  std::this_thread::sleep_for(2s);
}

// Runs the flood script on the named LAN host and keeps only the last output line starting with
// '{', parsed as JSON; earlier JSON lines are overwritten, and having none throws with the whole
// output.
json floodRun(const Sandbox& box, const std::string& host, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", flood};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = box.execOnHost(host, argv);
  std::istringstream lines(r.output);
  json last;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] == '{') last = json::parse(line);
  if (last.is_null()) throw std::runtime_error("bacnet_flood.py: " + r.output);
  return last;
}

// 0 when the pid file is missing or holds no number, since the failed read leaves pid at 0.
int gatewayPid(const Sandbox& box) {
  std::ifstream record(box.stateDir() + "/pids/gateway");
  int pid = 0;
  record >> pid;
  return pid;
}

// A snapshot of /proc counters; reportUsage subtracts two of them taken a window apart.
struct Usage {
  long long switches = 0;      // every thread's voluntary and involuntary context switches
  long long mainSwitches = 0;  // the main loop's thread alone
  long long ticks = 0;         // user and system time of the process
  std::map<std::string, long long> byThread;  // "<tid> <name>"
};

// Sums every line containing ctxt_switches:, which in a /proc status file are the voluntary and
// nonvoluntary counts; a file that cannot be opened gives 0.
long long switchesOf(const std::string& statusPath) {
  std::ifstream status(statusPath);
  long long total = 0;
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
  return total;
}

Usage usageOf(int pid) {
  Usage u;
  const std::string base = "/proc/" + std::to_string(pid);
  // One status file per thread under /proc/<pid>/task, keyed by tid and name so that threads
  // sharing a name stay apart.
  if (DIR* tasks = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = base + "/task/" + e->d_name;
      const long long n = switchesOf(task + "/status");
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      u.byThread[std::string(e->d_name) + " " + name] = n;
      u.switches += n;
    }
    closedir(tasks);
  }
  // The task whose tid equals the pid is the thread main() started on.
  u.mainSwitches = switchesOf(base + "/task/" + std::to_string(pid) + "/status");
  std::ifstream stat(base + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
  // last ')' and the space after it, at field 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  // Fields are counted from 3; fields 14 and 15, user and system time in clock ticks, are summed.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) u.ticks += std::stoll(f);
  }
  return u;
}

void reportUsage(const Sandbox& box, std::chrono::seconds window, const std::string& what) {
  const int pid = gatewayPid(box);
  const Usage a = usageOf(pid);
  std::this_thread::sleep_for(window);
  const Usage b = usageOf(pid);
  const double s = static_cast<double>(window.count());
  // Ticks divided by ticks per second give CPU seconds: 60 ticks at 100 ticks/s over a 30 s window
  // is 0.6 s, printed as 2.00 %.
  const double cpu = 100.0 * static_cast<double>(b.ticks - a.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / s;
  std::printf("%s: %.1f context switches/s (main loop thread %.1f/s), CPU %.2f %% of a core over %.0f s\n",
              what.c_str(), static_cast<double>(b.switches - a.switches) / s,
              static_cast<double>(b.mainSwitches - a.mainSwitches) / s, cpu, s);
  for (auto& [thread, n] : b.byThread) {
    // A thread that appeared during the window counts from 0, one that exited is not listed, and
    // threads under 0.5 switches/s are not printed.
    const double rate = static_cast<double>(n - (a.byThread.count(thread) ? a.byThread.at(thread) : 0)) / s;
    if (rate >= 0.5) std::printf("  thread %s: %.1f/s\n", thread.c_str(), rate);
  }
}

// Times (wall-clock seconds) of the "whoisresponse" signals whose text is
// "<instance>,<vendor>" with instance >= first, by instance.
std::map<long, double> signalTimes(const Sandbox& box, long first) {
  std::map<long, double> out;
  static const std::regex header("^signal time=([0-9.]+)");
  static const std::regex text("^\\s*string \"([0-9]+),[0-9]+\"");
  std::istringstream lines(box.processLog("monitor"));
  double time = 0;
  std::smatch m;
  // A signal's header line sets the time that its following string line takes; emplace keeps the
  // first time of an instance signalled twice.
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, header)) time = std::stod(m[1]);
    if (std::regex_search(line, m, text) && std::stol(m[1]) >= first) out.emplace(std::stol(m[1]), time);
  }
  return out;
}

void iams() {
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  start(box, settings({}));
  // Up to 150 checks 100 ms apart (15 s) for the BACnet object to list whois before the monitor
  // starts.
  for (int i = 0; i < 150 && box.busctl({"introspect", "org.tuko.service1", "/org/tuko/BACnet"}).output.find(
                                 "whois") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(100ms);
  // stdbuf -oL makes dbus-monitor write each line as it comes, so signalTimes can read the log
  // while the flood runs.
  box.spawn(Sandbox::gateway, "monitor",
            {"stdbuf", "-oL", "dbus-monitor", "--address", box.dbusAddress(),
             "type='signal',interface='org.tuko.BACnet',member='whoisresponse'"});
  // A NameAcquired or member= line shows the monitor is connected before the first I-Am goes out.
  Sandbox::waitForLines(box.stateDir() + "/monitor.log", "NameAcquired|member=", 10s);
  const long first = 100000;
  const int count = 10000;
  const json sent = floodRun(box, "peer", {"iams", gatewayAddress, std::to_string(count), "100", std::to_string(first)});
  std::map<long, double> seen;
  // Polls every 100 ms for at most 60 s; stops when every instance has been signalled or, after
  // the first 5 s, when a poll finds no more instances than the one before.
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(100ms);
    auto now = signalTimes(box, first);
    if (now.size() == seen.size() && i > 50) break;  // nothing new for 5 s
    seen = std::move(now);
    if (seen.size() >= static_cast<size_t>(count)) break;
  }
  double last = 0;
  for (auto& [instance, t] : seen) last = std::max(last, t);
  // Both times are wall-clock seconds, so the last signal is measured from the flood script's
  // start.
  std::printf("iams: %d sent in %.0f ms, %zu signalled, the last %.2f s after the first was sent\n", count,
              (sent["end"].get<double>() - sent["start"].get<double>()) * 1000, seen.size(),
              seen.empty() ? 0.0 : last - sent["start"].get<double>());
}

void whois() {
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  box.addLanHost("reader", "198.51.100.21");
  start(box, settings({}));
  const json before = floodRun(box, "reader", {"read", gatewayAddress, "389001", "5"});
  const json sent = floodRun(box, "peer", {"whois", gatewayAddress, "10000", "5"});
  const json read = floodRun(box, "reader", {"read", gatewayAddress, "389001", "120"});
  std::printf("whois: ReadProperty before the flood answered in %.3f s; %d Who-Is sent in %.1f s; "
              "ReadProperty after it (one every 0.5 s) %s %.3f s after the flood, %d sent\n",
              before["seconds"].get<double>(), sent["sent"].get<int>(),
              sent["end"].get<double>() - sent["start"].get<double>(),
              read["answered"].get<bool>() ? "first answered" : "NOT answered", read["seconds"].get<double>(),
              read["sent"].get<int>());
}

int covLines(const Sandbox& box) {
  int n = 0;
  // Lines in vaza_log.txt.1 count as well as those in the current log.
  for (const char* file : {"/vaza_log.txt", "/vaza_log.txt.1"})
    n += Sandbox::countLines(box.workDir() + file, "fraCOVNotification.*iid response: 77$");
  return n;
}

// Arrival times (seconds since `since`) of telemetry payloads that carry a
// polled device's values.
std::vector<double> telemetryTimes(const Sandbox& box, std::chrono::steady_clock::time_point since,
                                   std::vector<std::pair<size_t, double>>& seen) {
  const auto messages = box.messages();
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  // Resumes after the last message index already recorded; each new payload carrying SITE- gets
  // the time of this poll, so times are only as fine as the 100 ms polling.
  for (size_t i = seen.empty() ? 0 : seen.back().first + 1; i < messages.size(); ++i)
    if (messages[i].payload.find("SITE-") != std::string::npos) seen.emplace_back(i, now);
  std::vector<double> out;
  for (auto& [i, t] : seen) out.push_back(t);
  return out;
}

void cov() {
  const char* rateText = std::getenv("VAZA_COV_RATE");
  // atoi turns a non-numeric VAZA_COV_RATE into 0.
  const int rate = rateText ? std::atoi(rateText) : 5000;
  Sandbox box;
  // Three polled devices whose payloads carry SITE-, the marker telemetryTimes looks for.
  std::vector<SimulatedDevice> polled = simulatedSite(3, 5, "SITE-", 1000, false);
  std::vector<json> entries;
  for (SimulatedDevice& d : polled) {
    d.start(box);
    entries.push_back(d.entry(false));
  }
  box.addLanHost("cov", "198.51.100.20");
  json config = settings(entries, "debug");
  config["tukoconfig"]["pollrate"] = 2;
  start(box, config, true);
  // Waits up to 60 s for the first telemetry, so polling is under way before the flood.
  box.waitForMessages(telemetry, 1, 60s);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::pair<size_t, double>> arrivals;
  // 400 polls 100 ms apart cover 40 s from t0; arrivals is read here again only after join.
  std::thread watcher([&] {
    for (int i = 0; i < 400; ++i) {
      telemetryTimes(box, t0, arrivals);
      std::this_thread::sleep_for(100ms);
    }
  });
  const json sent = floodRun(box, "cov", {"cov", gatewayAddress, std::to_string(rate), "10", "4001", "100"});
  int reached = 0;
  // Up to 30 s: stops once the flood's notifications plus the 100 confirmed ones are counted, or,
  // after 2 s, when a check finds no growth.
  for (int i = 0; i < 300; ++i) {
    const int now = covLines(box);
    if (now >= sent["sent"].get<int>() + 100 || (now == reached && i > 20)) break;
    reached = now;
    std::this_thread::sleep_for(100ms);
  }
  reached = covLines(box);
  watcher.join();
  const auto times = telemetryTimes(box, t0, arrivals);
  // previous starts at 0, so the first gap runs from t0 to the first arrival; during counts
  // arrivals up to 12 s after t0.
  double gap = 0, previous = 0;
  int during = 0;
  for (double t : times) {
    gap = std::max(gap, t - previous);
    previous = t;
    during += t <= 12.0;
  }
  std::printf("cov: %d a second for 10 s: %d sent, %d of them and the confirmed ones reached the callback "
              "(%d expected); confirmed after the flood: %d of %d acknowledged, slowest %s s; telemetry "
              "payloads of the polled devices: %d in the first 12 s, longest gap %.1f s over 40 s\n",
              rate, sent["sent"].get<int>(), reached, sent["sent"].get<int>() + 100, sent["acked"].get<int>(),
              sent["confirmed"].get<int>(), sent["slowestAck"].dump().c_str(), during, gap);
}

void idle() {
  Sandbox box;
  start(box, settings({}));
  // 10 s to settle before the 30 s measuring window.
  std::this_thread::sleep_for(10s);
  reportUsage(box, 30s, "idle");
}

void polled() {
  Sandbox box;
  // 20 devices of 20 objects; each entry passes the device's own cov flag.
  std::vector<SimulatedDevice> all = simulatedSite(20, 20, "SITE-", 10000, true);
  std::vector<json> entries;
  for (SimulatedDevice& d : all) {
    d.start(box);
    entries.push_back(d.entry(d.cov));
  }
  start(box, settings(entries, "warning"), true);
  std::this_thread::sleep_for(60s);
  reportUsage(box, 60s, "20 devices x 20 objects");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bacnet_load_bench <vaza binary> iams|whois|cov|idle|polled...\n";
    return 2;
  }
  if (auto why = Sandbox::unavailable()) {
    std::cerr << *why << "\n";
    return 2;
  }
  binary = argv[1];
  const std::map<std::string, void (*)()> scenarios = {
      {"iams", iams}, {"whois", whois}, {"cov", cov}, {"idle", idle}, {"polled", polled}};
  // Scenarios run in argument order, each in a fresh Sandbox; an unknown name stops the run after
  // the earlier ones have printed, and the flush gets each report out before the next starts.
  for (int i = 2; i < argc; ++i) {
    auto it = scenarios.find(argv[i]);
    if (it == scenarios.end()) {
      std::cerr << "unknown scenario " << argv[i] << "\n";
      return 2;
    }
    it->second();
    std::fflush(stdout);
  }
}
