#pragma once

#include <mutex>
#include <string>

enum logLevel { emergency = 0, alert = 1, critical = 2, error = 3, warning = 4, notice = 5, debug = 6 };

// Serialises every log line; taken last by any thread that logs.
extern std::mutex logLock;

// Writes one line "<time> <level name> <description>" when level is not above
// the current level: to the log file once initLogging has run, and to standard
// output for levels 0 to 5.
void makeLog(int level, const std::string& description);

// Sets the level and starts appending to "./vaza_log.txt".
void initLogging(logLevel level);

std::string logLevelToString(int level);

// The level currently in force.
logLevel currentLogLevel();
