/*
 * Builds the JSON command texts sent to a logger, and converts between time_t and the logger's UTC
 * time text "DD-Mon-YYYY HH:MM:SS". For example, loggerTime(0) gives "01-Jan-1970 00:00:00", and
 * parseLoggerTime takes that text back to 0.
 */
#include "application/logger_commands.h"

#include <cstdio>
#include <cstring>

namespace LoggerCommand {

std::string setClock(std::time_t now) { return R"({"set":{"clk":")" + loggerTime(now) + R"("}})"; }

std::string periodQuery(int32_t period) { return R"({"query":{"period":)" + std::to_string(period) + "}}"; }

std::string recordsQuery(int32_t period, int32_t firstRecord, int32_t count) {
  return R"({"query":{"data":{"period":)" + std::to_string(period) + R"(,"record":)" + std::to_string(firstRecord) +
         R"(,"count":)" + std::to_string(count) + "}}}";
}

std::string acknowledgeAlarms(std::time_t now) {
  return R"({"set":{"alarm_ack":{"ch":"all","time":")" + loggerTime(now) + R"("}}})";
}

}  // namespace LoggerCommand

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Written by hand rather than with strftime so that the month names stay
// English whatever locale the process runs in.
std::string loggerTime(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d", utc.tm_mday, months[utc.tm_mon],
                utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::optional<std::time_t> parseLoggerTime(const std::string& text) {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  char month[4] = {};
  // %3c takes exactly three characters and adds no terminator, hence the strncmp over three. %n
  // records how much was consumed, so any text after the seconds makes the lengths differ and is
  // refused.
  if (std::sscanf(text.c_str(), "%2d-%3c-%4d %2d:%2d:%2d%n", &day, month, &year, &hour, &minute, &second, &used) !=
          6 ||
      static_cast<std::size_t>(used) != text.size())
    return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strncmp(month, months[i], 3) == 0) monthIndex = i;
  // A second of 60 is let through for a leap second. timegm normalises what remains, so day 31 of
  // a 30-day month becomes the next month's first day.
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970) return std::nullopt;
  std::tm utc{};
  utc.tm_mday = day;
  utc.tm_mon = monthIndex;
  utc.tm_year = year - 1900;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return timegm(&utc);
}
