#include "application/logging.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "integration/lock_hooks.h"
#include "bacnet_application.h"

std::mutex logLock;

namespace {
// Read without the lock by the level test, so it is atomic.
std::atomic<int> loglevel{debug};
std::string logfile;  // guarded by logLock

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[24];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y-%b-%dT%H:%M:%S ", &local);
  return std::string(buffer, n);
}

void appendToFile(const std::string& line) {
  if (logfile.empty()) return;
  // Opened per line so that the file may be moved or removed at any time.
  if (FILE* f = std::fopen(logfile.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}
}  // namespace

std::string logLevelToString(int level) {
  static const char* const names[] = {"emergency", "alert", "critical", "error", "warning", "notice"};
  if (level >= emergency && level <= notice) return names[level];
  return "debug";
}

void makeLog(int level, const std::string& description) {
  if (level > loglevel.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(logLock);
  const std::string line = timestamp() + logLevelToString(level) + " " + description + "\n";
  appendToFile(line);
  if (level <= notice) {
    std::cout << line << std::flush;
  }
}

void initLogging(logLevel level) {
  clearLock(&logLock);
  std::lock_guard<std::mutex> guard(logLock);
  loglevel.store(level);
  logfile = vazaLogFile;
}

logLevel currentLogLevel() { return static_cast<logLevel>(loglevel.load()); }
