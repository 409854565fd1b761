#pragma once

#include <cstddef>
#include <mutex>
#include <string>

enum logLevel { emergency = 0, alert = 1, critical = 2, error = 3, warning = 4, notice = 5, debug = 6 };

// Serialises every log line; taken last by any thread that logs.
extern std::mutex logLock;

// A board's storage is small: a description longer than this is cut (on a
// character boundary, with a note of how much was cut), and the log file is
// kept under logFileLimit octets: a line that would take it past the limit
// first moves it to "./vaza_log.txt.1" (replacing the previous one), so at
// most twice the limit is ever kept. The file is kept open from line to line
// (so lines are still written when the process has no descriptor to spare)
// and opened afresh once its path no longer names it.
inline constexpr std::size_t logLineLimit = 16 * 1024;
inline constexpr std::size_t logFileLimit = 10 * 1024 * 1024;

// Writes one line "<time> <level name> <description>" when level is not above
// the current level: to the log file once initLogging has run, and to standard
// output for levels 0 to 5. Lines that come at every poll or every message
// belong to the debug level.
void makeLog(int level, const std::string& description);

// Sets the level and starts appending to "./vaza_log.txt".
void initLogging(logLevel level);

std::string logLevelToString(int level);

// The level currently in force.
logLevel currentLogLevel();
