// Wireless loggers fetched while the cloud broker is down, in the sandbox: a
// program that prints figures, never a test. The gateway (a Release build,
// given on the command line) is configured with N loggers and a cloud broker
// that is never started; N simulated loggers (tests/logger_sim) in the LAN
// namespace connect at once, each holding R records, and come back every
// 2 s until their records are all counted as kept. Every record goes to the
// MQTT library's file store (the broker is down), and the fetch-position file
// moves as they do.
//
//   wireless_outage_bench <vaza binary> [loggers (50)] [records (100)]
//
// Run with TMPDIR on the disk to be measured: the sandbox's state, the
// gateway's /home/pi/bin (the MQTT store) among it, is made there.
//
// Prints: the first visit of each logger (which fetches its records) and the
// later visits (identity and status while its records are still being
// published; the last ones find nothing new), in milliseconds; records
// fetched a second (all records over the time until the last first visit
// ended) and records kept a second (all records over the time until the
// fetch-position file holds them all); the writes of the fetch-position file
// (renames seen by inotify) and the gateway's CPU time.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Renames onto the fetch-position file, counted on a thread of their own.
class PositionWrites {
 public:
  explicit PositionWrites(const std::string& directory) : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~PositionWrites() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int count() const { return count_.load(); }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) return;
      for (char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "wlDeviceRecords.json") ++count_;
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// The records the fetch-position file counts as kept, over all loggers.
long keptRecords(const Sandbox& box) {
  const json positions = json::parse(box.readSettings("wlDeviceRecords.json"), nullptr, false);
  if (!positions.is_object()) return 0;
  long kept = 0;
  for (const auto& [serial, entry] : positions.items())
    if (entry.is_object() && entry.value("last_period", 0) == 1) kept += entry.value("last_record", 0L);
  return kept;
}

struct Visits {
  std::vector<double> first;
  std::vector<double> later;
};

Visits visitTimes(const Sandbox& box, const std::vector<std::string>& names) {
  Visits visits;
  for (const std::string& name : names) {
    std::istringstream log(box.processLog(name));
    bool first = true;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("VISIT_MS ", 0) != 0) continue;
      (first ? visits.first : visits.later).push_back(std::stod(line.substr(9)));
      first = false;
    }
  }
  return visits;
}

std::string spread(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  char text[160];
  std::snprintf(text, sizeof text, "%zu visits: median %.1f ms, 90th percentile %.1f ms, max %.1f ms", ms.size(),
                at(0.5), at(0.9), ms.back());
  return text;
}

// The gateway's user and system CPU seconds.
double cpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: wireless_outage_bench <vaza binary> [loggers] [records]\n";
    return 2;
  }
  if (auto why = Sandbox::unavailable()) {
    std::cerr << "no sandbox: " << *why << "\n";
    return 77;
  }
  const std::string binary = argv[1];
  const int loggers = argc > 2 ? std::stoi(argv[2]) : 50;
  const int records = argc > 3 ? std::stoi(argv[3]) : 100;
  const long all = static_cast<long>(loggers) * records;

  TempDir dir;
  Sandbox box;
  std::vector<std::pair<std::string, std::string>> configured;
  std::vector<std::string> names;
  for (int i = 1; i <= loggers; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "LOG-%03d", i);
    configured.emplace_back(serial, "WX416");
    names.push_back(std::string("logger") + std::to_string(i));
  }
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices(configured));
  Sandbox::GatewayOptions options;
  options.binary = binary;
  box.startGateway(options);  // no broker: the cloud is down throughout
  if (!box.waitForOutput("Wireless Server intinialized") || !box.waitForOutput("Using 198\\.51\\.100\\.1/")) {
    std::cerr << box.gatewayOutput();
    return 1;
  }
  std::this_thread::sleep_for(2s);

  PositionWrites writes(box.settingsDir());
  const int visits = 1 + (records + 30) / 2;
  const Clock::time_point start = Clock::now();
  const double cpuBefore = cpuSeconds(box.gatewayPid());
  for (int i = 0; i < loggers; ++i)
    startSimulatedLogger(box, dir, names[i],
                         {{"sno", configured[i].first},
                          {"periods", {{"1", records}}},
                          {"visits", visits},
                          {"revisit_ms", 2000}});

  // Until every logger's first visit has ended, then until all is kept.
  Clock::time_point fetched{};
  Clock::time_point kept{};
  const Clock::time_point deadline = start + std::chrono::seconds(records * 3 + 120);
  while (Clock::now() < deadline && kept == Clock::time_point{}) {
    std::this_thread::sleep_for(100ms);
    if (fetched == Clock::time_point{}) {
      int ended = 0;
      for (const std::string& name : names) ended += box.processLog(name).find("VISIT_MS ") != std::string::npos;
      if (ended == loggers) fetched = Clock::now();
    }
    if (keptRecords(box) >= all) kept = Clock::now();
  }
  const double cpu = cpuSeconds(box.gatewayPid()) - cpuBefore;
  const int positionWrites = writes.count();
  // The visits under way when all was kept end within a few seconds.
  std::this_thread::sleep_for(5s);
  const Visits times = visitTimes(box, names);

  std::cout << loggers << " loggers x " << records << " records, cloud broker down, " << binary << "\n";
  std::cout << "first visits (fetch):  " << spread(times.first) << "\n";
  std::cout << "later visits (status): " << spread(times.later) << "\n";
  if (fetched != Clock::time_point{})
    std::printf("records fetched: %.0f a second (%ld in %.2f s)\n", all / seconds(fetched - start), all,
                seconds(fetched - start));
  if (kept != Clock::time_point{}) {
    std::printf("records kept: %.1f a second (%ld in %.1f s)\n", all / seconds(kept - start), all,
                seconds(kept - start));
  } else {
    std::printf("records kept: only %ld of %ld after %.0f s\n", keptRecords(box), all, seconds(deadline - start));
  }
  std::printf("fetch-position writes: %d; gateway CPU %.2f s\n", positionWrites, cpu);
  return 0;
}
