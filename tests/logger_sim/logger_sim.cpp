// A simulated wireless environment logger. It connects to the gateway as the
// real loggers do, takes each command (split out by brace depth: they carry
// no terminator), and answers from its own state: identity, settings, status,
// clock, logging, records numbered by period, alarms, wifi, tasking.
//
//   vaza_logger_sim --connect 198.51.100.1:10050 --script logger.json
//
// The script (a JSON object; every key optional):
//   "sno", "model"            identity ("LOG-1", "WX416")
//   "clock"                   the logger's clock text; "01-Jan-1970 ..." is unset
//   "logging_status", "logging_interrupted", "battery_status", "manual_start"
//   "first"                   [period, record] of the first stored record ([1, 1])
//   "periods"                 {"1": 120, "2": 30}: records held per period
//   "short"                   at most this many records per reply
//   "bad_records"             ["1/7"]: records sent unreadable (a reading without "s")
//   "overflow_once"           "1/3": on the first visit, that record's ch_ext1
//                             reading is a number too large for a double (1e999)
//   "overflow"                the same on every visit
//   "refuse"                  tasking steps answered false: "system", "settings",
//                             "door", "ch_int".."ch_ext4", "save", "clock", "init", "start"
//   "clock_sticks"            the clock stays unset whatever is set
//   "after_init"              {"1": 5}: records held once tasking re-initialised it
//   "enclose"                 replies in "<" and ">" (true)
//   "split"                   each reply in this many writes (1)
//   "stall_at", "disconnect_at"  on the first visit: at the n-th command, stop
//                             answering (connection kept) or close the connection
//   "reply_delay_ms"          wait before each records reply (0)
//   "visits"                  connections made one after the other (1); the next
//                             one "revisit_ms" after the gateway closed the last
//   "hold"                    instead of all the above: this many connections that
//                             never answer, each sent a blank every "trickle_ms"
//                             (5000); "OPEN <n>" is printed whenever the number
//                             the gateway has not closed changes
// Values: ch_int 20.0 + (record mod 10) / 2, ch_ext1 period * 10000 + record,
// times 60 s apart from "base_time" (1709640000). Every command received is
// printed as "CMD <text>", every reply as "REPLY <text>", the milliseconds
// from connecting to the gateway's close of each visit as "VISIT_MS <ms>".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command_splitter.h"

using nlohmann::json;

namespace {

struct Logger {
  json script;
  std::string clock;
  bool logging = true;
  bool interrupted = false;
  std::pair<int, int> first{1, 1};
  std::map<int, int> periods;
  std::set<std::string> refused;
  std::set<std::string> bad;
  std::string overflow;  // record whose ch_ext1 overflows
  bool overflowOnce = true;  // on the first visit only
  bool firstVisit = true;
  long baseTime = 1709640000;
};

// JSON cannot hold the number, so the reply carries this marker in its place.
const std::string overflowMarker = "OVERFLOW-MARKER";

std::string timeText(long seconds) {
  std::time_t t = seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &utc);
  return text;
}

std::map<int, int> periodsOf(const json& counts) {
  std::map<int, int> periods;
  for (auto& [period, count] : counts.items()) periods[std::stoi(period)] = count.get<int>();
  return periods;
}

json record(const Logger& logger, int period, int number) {
  json element = {{"time", timeText(logger.baseTime + (static_cast<long>(period - 1) * 10000 + number) * 60)},
                  {"ch_int", {{"v", 20.0 + (number % 10) / 2.0}, {"s", "N"}}},
                  {"ch_ext1", {{"v", period * 10000 + number}, {"s", "N"}}},
                  {"ch_ext2", {{"v", nullptr}}}};
  const std::string name = std::to_string(period) + "/" + std::to_string(number);
  if (logger.bad.count(name)) element["ch_ext1"].erase("s");
  if ((logger.firstVisit || !logger.overflowOnce) && name == logger.overflow) element["ch_ext1"]["v"] = overflowMarker;
  return element;
}

json status(const Logger& logger) {
  int lastPeriod = 0, lastRecord = 0;
  for (auto& [period, count] : logger.periods)
    if (count > 0) lastPeriod = period, lastRecord = count;
  json state = {{"clock", logger.clock},
                {"logging_status", logger.logging},
                {"battery_status", logger.script.value("battery_status", "ok")},
                {"from_rec", {{"period", lastPeriod ? logger.first.first : 0}, {"rec", lastPeriod ? logger.first.second : 0}}},
                {"to_rec", {{"period", lastPeriod}, {"rec", lastRecord}}}};
  if (!logger.logging) state["logging_interrupted"] = logger.interrupted;
  return {{"status", state}};
}

bool saved(const Logger& logger, const std::string& step) { return !logger.refused.count(step); }

// The reply to one command, or null for a command it does not know.
json answer(Logger& logger, const std::string& command) {
  json parsed = json::parse(command, nullptr, false);
  if (command.rfind(R"({"set":{"system":)", 0) == 0) return {{"set", {{"system", saved(logger, "system")}}}};
  if (parsed.is_discarded()) return nullptr;
  if (parsed == json{{"query", "id"}})
    return {{"id", {{"sno", logger.script.value("sno", "LOG-1")}, {"model", logger.script.value("model", "WX416")}}}};
  if (parsed == json{{"query", "status"}}) return status(logger);
  if (parsed == json{{"query", {{"task", "settings"}}}})
    return {{"task", {{"settings", {{"manual_start", logger.script.value("manual_start", false)}}}}}};
  if (parsed.contains("query") && parsed["query"].contains("period")) {
    int period = parsed["query"]["period"];
    return {{"period", {{"to", {{"record", logger.periods.count(period) ? logger.periods[period] : 0}}}}}};
  }
  if (parsed.contains("query") && parsed["query"].contains("data")) {
    const json& ask = parsed["query"]["data"];
    int period = ask["period"], from = ask["record"], count = ask["count"];
    int held = logger.periods.count(period) ? logger.periods[period] : 0;
    count = std::min(count, logger.script.value("short", count));
    json data = json::array();
    for (int n = from; n < from + count && n <= held; ++n)
      if (n >= 1) data.push_back(record(logger, period, n));
    return {{"data", data}};
  }
  if (!parsed.contains("set")) return nullptr;
  const json& set = parsed["set"];
  if (set.contains("clk")) {
    if (!logger.script.value("clock_sticks", false)) logger.clock = set["clk"];
    return {{"set", {{"clk", {{"save", saved(logger, "clock")}}}}}};
  }
  if (set.contains("alarm_ack")) return {{"alarm_ack", true}};
  if (set.contains("wifi")) return {{"wifi", "off"}};
  if (set.contains("task")) {
    const json& task = set["task"];
    if (task.is_string()) {
      const std::string step = task;
      const bool ok = saved(logger, step);
      if (ok && step == "init") {
        logger.periods = periodsOf(logger.script.value("after_init", json::object()));
        logger.first = {1, 1};
        logger.logging = false;
      }
      if (ok && step == "start") logger.logging = true, logger.interrupted = false;
      return {{"task", {{step, ok}}}};
    }
    for (auto& [name, body] : task.items()) {
      (void)body;
      return {{"task", {{name, {{"save", saved(logger, name)}}}}}};
    }
  }
  return nullptr;
}

int connectTo(const std::string& host, int port) {
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void sendReply(int fd, const std::string& text, int pieces) {
  const std::size_t step = (text.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < text.size(); at += step) {
    std::string piece = text.substr(at, step);
    ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (at + step < text.size()) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

// One connection, until the gateway closes it (or the script ends it).
void visit(Logger& logger, const std::string& host, int port, bool first) {
  int fd = connectTo(host, port);
  std::cout << "CONNECTED" << std::endl;
  CommandSplitter commands;
  int received = 0;
  bool stalled = false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    commands.add(std::string(buffer, static_cast<std::size_t>(n)));
    while (auto command = commands.next()) {
      ++received;
      std::cout << "CMD " << *command << std::endl;
      if (first && received == logger.script.value("disconnect_at", 0)) {
        std::cout << "DISCONNECTING" << std::endl;
        ::close(fd);
        return;
      }
      if (first && received == logger.script.value("stall_at", 0)) stalled = true;
      if (stalled) continue;
      json reply = answer(logger, *command);
      if (reply.is_null()) continue;
      std::string text = reply.dump();
      if (auto at = text.find('"' + overflowMarker + '"'); at != std::string::npos)
        text.replace(at, overflowMarker.size() + 2, "1e999");
      if (logger.script.value("enclose", true)) text = "<" + text + ">";
      if (command->find(R"("data")") != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(logger.script.value("reply_delay_ms", 0)));
      std::cout << "REPLY " << text << std::endl;
      sendReply(fd, text, logger.script.value("split", 1));
    }
  }
  ::close(fd);
  std::cout << "CLOSED" << std::endl;
}

bool lost(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;  // commands are not answered
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINTR;
  }
}

// Connections that hold a descriptor of the gateway each and never identify,
// kept alive with a blank now and then; runs until it is ended.
void hold(const std::string& host, int port, int count, int trickleMs) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  std::vector<int> open;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // completes in the background
    open.push_back(fd);
  }
  std::size_t reported = 0;
  for (;;) {
    for (auto it = open.begin(); it != open.end();) {
      ssize_t sent = ::send(*it, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      const bool gone = (sent < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ECONNREFUSED ||
                                      errno == ETIMEDOUT)) ||
                        lost(*it);
      if (gone) {
        ::close(*it);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    if (open.size() != reported) {
      reported = open.size();
      std::cout << "OPEN " << reported << std::endl;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string target = "198.51.100.1:10050";
  std::string scriptPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--connect") == 0) target = argv[i + 1];
    if (std::strcmp(argv[i], "--script") == 0) scriptPath = argv[i + 1];
  }
  Logger logger;
  if (!scriptPath.empty()) logger.script = json::parse(std::ifstream(scriptPath));
  if (!logger.script.is_object()) logger.script = json::object();
  logger.clock = logger.script.value("clock", "05-Mar-2024 10:00:00");
  logger.logging = logger.script.value("logging_status", true);
  logger.interrupted = logger.script.value("logging_interrupted", false);
  if (logger.script.contains("first")) logger.first = {logger.script["first"][0], logger.script["first"][1]};
  logger.periods = periodsOf(logger.script.value("periods", json::object()));
  for (auto& step : logger.script.value("refuse", json::array())) logger.refused.insert(step.get<std::string>());
  for (auto& bad : logger.script.value("bad_records", json::array())) logger.bad.insert(bad.get<std::string>());
  logger.baseTime = logger.script.value("base_time", logger.baseTime);
  logger.overflow = logger.script.value("overflow_once", "");
  if (logger.script.contains("overflow")) {
    logger.overflow = logger.script["overflow"].get<std::string>();
    logger.overflowOnce = false;
  }

  const std::string host = target.substr(0, target.find(':'));
  const int port = std::stoi(target.substr(target.find(':') + 1));
  if (logger.script.contains("hold")) {
    hold(host, port, logger.script["hold"].get<int>(), logger.script.value("trickle_ms", 5000));
    return 0;
  }
  const int visits = logger.script.value("visits", 1);
  for (int n = 0; n < visits; ++n) {
    if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(logger.script.value("revisit_ms", 500)));
    std::cout << "VISIT " << n + 1 << std::endl;
    const auto began = std::chrono::steady_clock::now();
    visit(logger, host, port, n == 0);
    std::cout << "VISIT_MS "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count()
              << std::endl;
    logger.firstVisit = false;
  }
  std::cout << "DONE" << std::endl;
}
