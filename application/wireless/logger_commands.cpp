#include "application/wireless/logger_commands.h"

#include <cstdio>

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

namespace {

// The decimal number in text[at, at + width), or -1 unless every one of
// those characters is a digit.
int digitsAt(const std::string& text, std::size_t at, std::size_t width) {
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int monthIndex, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return monthIndex == 1 && leapYear(year) ? 29 : days[monthIndex];
}

}  // namespace

// Checked field by field: timegm would carry a day or an hour out of range
// into the next month or day, and sscanf would take signs and blanks, so a
// time the logger never showed would be published as another real one.
std::optional<std::time_t> parseLoggerTime(const std::string& text) {
  // DD-Mon-YYYY HH:MM:SS
  constexpr std::size_t length = 20;
  if (text.size() != length || text[2] != '-' || text[6] != '-' || text[11] != ' ' || text[14] != ':' ||
      text[17] != ':')
    return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (text.compare(3, 3, months[i]) == 0) monthIndex = i;
  const int day = digitsAt(text, 0, 2), year = digitsAt(text, 7, 4);
  const int hour = digitsAt(text, 12, 2), minute = digitsAt(text, 15, 2), second = digitsAt(text, 18, 2);
  // A logger's clock is set from the gateway's, which counts no leap seconds.
  if (monthIndex < 0 || year < 1970 || day < 1 || day > daysIn(monthIndex, year) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59)
    return std::nullopt;
  std::tm utc{};
  utc.tm_mday = day;
  utc.tm_mon = monthIndex;
  utc.tm_year = year - 1900;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  const std::time_t seconds = timegm(&utc);
  // -1 only when the time does not fit the platform's time_t (beyond 2038
  // where it has 32 bits): every time from 1970 on is otherwise positive.
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return seconds;
}
