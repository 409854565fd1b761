#include "application/logging.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <sys/stat.h>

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

// The description, cut to logLineLimit octets without splitting a UTF-8
// character.
std::string limited(const std::string& description) {
  if (description.size() <= logLineLimit) return description;
  std::size_t end = logLineLimit;
  while (end > 0 && (static_cast<unsigned char>(description[end]) & 0xC0) == 0x80) --end;
  return description.substr(0, end) + " [" + std::to_string(description.size() - end) + " more octets cut]";
}

// Opened per line so that the file may be moved or removed at any time.
FILE* openForLine(std::size_t lineSize) {
  FILE* f = std::fopen(logfile.c_str(), "a");
  if (f == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(f), &info) == 0 && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) + lineSize > logFileLimit) {
    std::fclose(f);
    std::rename(logfile.c_str(), (logfile + ".1").c_str());
    f = std::fopen(logfile.c_str(), "a");
  }
  return f;
}

void appendToFile(const std::string& line) {
  if (logfile.empty()) return;
  if (FILE* f = openForLine(line.size())) {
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
  const std::string line = timestamp() + logLevelToString(level) + " " + limited(description) + "\n";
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
