#include "application/logging.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <sys/stat.h>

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

// The file stays open between lines: a process out of descriptors (a flood of
// connections) must still be able to say so. It is opened again when it was
// moved aside (by the size limit below, or by anyone: the path then names
// another file or none), which a stat of the path tells without a descriptor.
FILE* openLog = nullptr;  // guarded by logLock

bool stillAtPath(FILE* f) {
  struct stat atPath {};
  struct stat open {};
  return ::stat(logfile.c_str(), &atPath) == 0 && ::fstat(fileno(f), &open) == 0 && atPath.st_dev == open.st_dev &&
         atPath.st_ino == open.st_ino;
}

// Replaces the open file with a new one at the path; the old one is kept
// when that cannot be opened, so lines still go somewhere.
void reopen() {
  if (FILE* fresh = std::fopen(logfile.c_str(), "ae")) {
    if (openLog != nullptr) std::fclose(openLog);
    openLog = fresh;
  }
}

FILE* fileForLine(std::size_t lineSize) {
  if (openLog == nullptr || !stillAtPath(openLog)) reopen();
  if (openLog == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(openLog), &info) == 0 && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) + lineSize > logFileLimit) {
    std::rename(logfile.c_str(), (logfile + ".1").c_str());
    reopen();
  }
  return openLog;
}

void appendToFile(const std::string& line) {
  if (logfile.empty()) return;
  if (FILE* f = fileForLine(line.size())) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fflush(f);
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
  std::lock_guard<std::mutex> guard(logLock);
  loglevel.store(level);
  logfile = vazaLogFile;
}

logLevel currentLogLevel() { return static_cast<logLevel>(loglevel.load()); }
