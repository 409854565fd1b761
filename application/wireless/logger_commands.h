#pragma once

// The commands the gateway sends to a wireless logger, octet for octet. Each
// goes out as it stands: no framing, no line end, no terminating zero. Some
// are not strictly valid JSON (the set-system command); the loggers expect
// them so. Numbers are decimal, negative with a minus sign.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace LoggerCommand {

inline constexpr const char* queryId = R"({"query":"id"})";
inline constexpr const char* queryStatus = R"({"query":"status"})";
inline constexpr const char* queryData = R"({"query":{"data":{"period":1,"record":1,"count":5}}})";
inline constexpr const char* queryStartLogging = R"({"set":{"task":"start"}})";
inline constexpr const char* queryCapability = R"({"query":"capability"})";
inline constexpr const char* queryTaskIntCh = R"({"query":{"task":"ch_int"}})";
inline constexpr const char* queryTaskSettings = R"({"query":{"task":"settings"}})";
inline constexpr const char* querySaveTask = R"({"set":{"task":"save"}})";
inline constexpr const char* queryInitTask = R"({"set":{"task":"init"}})";
inline constexpr const char* querySystem = R"({"query":"system"})";
inline constexpr const char* querySetRadioRate = R"({"set":{"system":{"radio_rate":"20M"}}})";
inline constexpr const char* setwifioff = R"({"set":{"wifi":"off"}})";

std::string setClock(std::time_t now);
std::string periodQuery(int32_t period);
std::string recordsQuery(int32_t period, int32_t firstRecord, int32_t count);
std::string acknowledgeAlarms(std::time_t now);

}  // namespace LoggerCommand

// The gateway's time as the loggers take it: UTC, "%d-%b-%Y %H:%M:%S" with
// English month names, e.g. 05-Mar-2024 14:07:09.
std::string loggerTime(std::time_t time);
// A record time in that form, read as UTC; nothing when it is not in it or
// is not a real date and time (31-Feb, hour 24, a sign, a blank for a digit).
std::optional<std::time_t> parseLoggerTime(const std::string& text);
