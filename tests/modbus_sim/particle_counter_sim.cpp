// A particle counter of the "QVN Series" for the tests: a Modbus TCP server or
// a Modbus RTU server on a serial device, answering one or more unit ids.
//
//   vaza_modbus_sim (--tcp ADDRESS:PORT | --rtu DEVICE) [--log FILE]
//                   [--delay-ms N] [--exit-at-write N] [--advance-ms N] [--silent 1]
//                   --unit ID [--count W0,W1] [--step S]
//                   [--float REGISTER=VALUE[,STEP]]... [--uint16 REGISTER=VALUE[,STEP]]...
//                   [--exception REGISTER]...
//                   [--unit ID ...]
//
// Options after a --unit belong to that unit. The record count is the sum of
// the words at 8000-8001; a write-and-read request that writes a record number
// to 8002-8003 selects that record, and the readings of record r are
// VALUE + S * r (floats stored with libmodbus's own float setter). PORT 0
// picks a free port; "ready PORT" on standard output says the server listens.
// Commands on standard input: "count UNIT W0 W1" changes a record count;
// --advance-ms adds one to every unit's record count every N ms.
// Every request is logged to FILE as one line:
//   <ms> unit=<id> conn=<n> fc=<function> addr=<read address> nb=<count> [select=<record>]
// --exit-at-write N ends the process, without answering, at the N-th
// write-and-read request; --delay-ms delays every answer; --silent 1 takes
// every request and answers none. A write-and-read that reads a REGISTER
// given with --exception is answered with the exception "illegal data
// address".
#include <modbus/modbus.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int recordCountRegister = 8000;
constexpr int recordSelectRegister = 8002;
constexpr int writeAndRead = 0x17;

struct Reading {
  int address;
  bool isFloat;
  double base;
  std::optional<double> step;
};

struct Unit {
  modbus_mapping_t* map = nullptr;
  double step = 0;
  std::vector<Reading> readings;
  std::vector<int> exceptions;
};

struct Options {
  std::string tcp;
  std::string rtu;
  std::string logPath;
  int delayMs = 0;
  int exitAtWrite = 0;
  int advanceMs = 0;
  bool silent = false;
  std::map<int, Unit> units;
};

FILE* logFile = nullptr;
bool commandsOpen = true;
int writeRequests = 0;
const auto started = std::chrono::steady_clock::now();

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "vaza_modbus_sim: %s\n", problem.c_str());
  std::exit(2);
}

void setReadings(Unit& unit, uint32_t record) {
  for (const auto& reading : unit.readings) {
    double value = reading.base + reading.step.value_or(unit.step) * record;
    if (reading.isFloat)
      modbus_set_float(static_cast<float>(value), &unit.map->tab_registers[reading.address]);
    else
      unit.map->tab_registers[reading.address] = static_cast<uint16_t>(value);
  }
}

void setCount(Unit& unit, uint16_t w0, uint16_t w1) {
  unit.map->tab_registers[recordCountRegister] = w0;
  unit.map->tab_registers[recordCountRegister + 1] = w1;
}

Reading parseReading(const std::string& text, bool isFloat) {
  auto equals = text.find('=');
  if (equals == std::string::npos) usage("expected REGISTER=VALUE, got " + text);
  auto comma = text.find(',', equals);
  std::optional<double> step;
  if (comma != std::string::npos) step = std::stod(text.substr(comma + 1));
  return {std::stoi(text.substr(0, equals)), isFloat, std::stod(text.substr(equals + 1, comma - equals - 1)), step};
}

Options parseOptions(int argc, char** argv) {
  Options options;
  Unit* unit = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) usage("missing value of " + option);
    std::string value = argv[++i];
    if (option == "--tcp") options.tcp = value;
    else if (option == "--rtu") options.rtu = value;
    else if (option == "--log") options.logPath = value;
    else if (option == "--delay-ms") options.delayMs = std::stoi(value);
    else if (option == "--exit-at-write") options.exitAtWrite = std::stoi(value);
    else if (option == "--advance-ms") options.advanceMs = std::stoi(value);
    else if (option == "--silent") options.silent = value == "1";
    else if (option == "--unit") {
      unit = &options.units[std::stoi(value)];
      unit->map = modbus_mapping_new(0, 0, 65536, 0);
    } else if (!unit) usage(option + " before --unit");
    else if (option == "--count") {
      unsigned w0 = 0, w1 = 0;
      if (std::sscanf(value.c_str(), "%u,%u", &w0, &w1) != 2) usage("--count W0,W1");
      setCount(*unit, w0, w1);
    } else if (option == "--step") unit->step = std::stod(value);
    else if (option == "--float") unit->readings.push_back(parseReading(value, true));
    else if (option == "--uint16") unit->readings.push_back(parseReading(value, false));
    else if (option == "--exception") unit->exceptions.push_back(std::stoi(value));
    else usage("unknown option " + option);
  }
  if (options.tcp.empty() == options.rtu.empty()) usage("give one of --tcp and --rtu");
  if (options.units.empty()) usage("give at least one --unit");
  for (auto& [id, u] : options.units) setReadings(u, 0);
  return options;
}

void logLine(const std::string& line) {
  if (!logFile) return;
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(logFile, "%lld %s\n", ms, line.c_str());
  std::fflush(logFile);
}

int word(const uint8_t* at) { return (at[0] << 8) | at[1]; }

// Logs the request, applies a record selection and answers it.
void answer(modbus_t* ctx, Options& options, const uint8_t* request, int length, int unitId, int connection) {
  const int header = modbus_get_header_length(ctx);
  const uint8_t* pdu = request + header;
  std::ostringstream line;
  line << "unit=" << unitId << " conn=" << connection << " fc=" << int(pdu[0]) << " addr=" << word(pdu + 1)
       << " nb=" << word(pdu + 3);
  auto found = options.units.find(unitId);
  if (pdu[0] == writeAndRead) {
    uint32_t record = word(pdu + 10) + word(pdu + 12);
    if (word(pdu + 5) == recordSelectRegister && found != options.units.end()) setReadings(found->second, record);
    line << " select=" << record;
    if (++writeRequests == options.exitAtWrite) {
      logLine(line.str() + " exit");
      _exit(3);
    }
  }
  logLine(line.str());
  if (found == options.units.end() || options.silent) return;  // no such unit here, or never answering
  if (options.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
  modbus_set_slave(ctx, unitId);
  const auto& exceptions = found->second.exceptions;
  if (pdu[0] == writeAndRead && std::count(exceptions.begin(), exceptions.end(), word(pdu + 1)) > 0)
    modbus_reply_exception(ctx, request, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
  else
    modbus_reply(ctx, request, length, found->second.map);
}

void handleCommand(Options& options) {
  char buffer[256];
  if (!std::fgets(buffer, sizeof buffer, stdin)) {
    commandsOpen = false;  // no commands (started without an input)
    return;
  }
  int unitId = 0;
  unsigned w0 = 0, w1 = 0;
  if (std::sscanf(buffer, "count %d %u %u", &unitId, &w0, &w1) == 3 && options.units.count(unitId)) {
    setCount(options.units[unitId], w0, w1);
    logLine("command count unit=" + std::to_string(unitId) + " " + std::to_string(w0 + w1));
  }
}

// Waits for input on fd (and on the commands, while they are open); advances
// the record counts when their time has come. True when fd is readable.
bool waitForRequests(Options& options, const std::vector<int>& fds, fd_set& set) {
  static auto nextAdvance = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.advanceMs);
  FD_ZERO(&set);
  int highest = 0;
  for (int fd : fds) FD_SET(fd, &set), highest = std::max(highest, fd);
  if (commandsOpen) FD_SET(STDIN_FILENO, &set);
  timeval timeout{0, 100000};
  int ready = select(highest + 1, &set, nullptr, nullptr, options.advanceMs > 0 ? &timeout : nullptr);
  if (options.advanceMs > 0 && std::chrono::steady_clock::now() >= nextAdvance) {
    nextAdvance += std::chrono::milliseconds(options.advanceMs);
    for (auto& [id, unit] : options.units) ++unit.map->tab_registers[recordCountRegister];
  }
  if (ready <= 0) return false;
  if (commandsOpen && FD_ISSET(STDIN_FILENO, &set)) handleCommand(options);
  return true;
}

uint16_t crc16(const uint8_t* data, int length) {
  uint16_t crc = 0xFFFF;
  for (int i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

bool waitReadable(int fd, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return select(fd + 1, &set, nullptr, nullptr, &timeout) > 0;
}

// RTU frames for any unit id: libmodbus's own receive drops frames addressed
// to other units, so frames are read here, ended by a silence on the line.
void serveRtu(Options& options) {
  modbus_t* ctx = modbus_new_rtu(options.rtu.c_str(), 38400, 'N', 8, 1);
  if (!ctx || modbus_connect(ctx) == -1) usage("cannot open " + options.rtu + ": " + modbus_strerror(errno));
  const int fd = modbus_get_socket(ctx);
  std::printf("ready 0\n");
  std::fflush(stdout);
  for (;;) {
    fd_set set;
    if (!waitForRequests(options, {fd}, set) || !FD_ISSET(fd, &set)) continue;
    uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
    int length = 0;
    do {
      ssize_t n = read(fd, frame + length, sizeof frame - length);
      if (n <= 0) break;
      length += static_cast<int>(n);
    } while (length < static_cast<int>(sizeof frame) && waitReadable(fd, 20));
    if (length < 4 || crc16(frame, length - 2) != (frame[length - 2] | (frame[length - 1] << 8))) continue;
    answer(ctx, options, frame, length, frame[0], 0);
  }
}

void serveTcp(Options& options) {
  auto colon = options.tcp.rfind(':');
  if (colon == std::string::npos) usage("--tcp ADDRESS:PORT");
  modbus_t* ctx = modbus_new_tcp(options.tcp.substr(0, colon).c_str(), std::stoi(options.tcp.substr(colon + 1)));
  int listener = ctx ? modbus_tcp_listen(ctx, 8) : -1;
  if (listener == -1) usage("cannot listen on " + options.tcp + ": " + modbus_strerror(errno));
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
  std::printf("ready %d\n", ntohs(bound.sin_port));
  std::fflush(stdout);
  std::vector<int> connections;
  for (;;) {
    fd_set set;
    std::vector<int> watched = connections;
    watched.push_back(listener);
    if (!waitForRequests(options, watched, set)) continue;
    if (FD_ISSET(listener, &set)) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) connections.push_back(fd);
      logLine("accepted conn=" + std::to_string(fd));
    }
    for (auto it = connections.begin(); it != connections.end();) {
      if (!FD_ISSET(*it, &set)) {
        ++it;
        continue;
      }
      uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
      modbus_set_socket(ctx, *it);
      int length = modbus_receive(ctx, request);
      if (length == -1) {
        logLine("closed conn=" + std::to_string(*it));
        close(*it);
        it = connections.erase(it);
        continue;
      }
      if (length > 0) answer(ctx, options, request, length, request[6], *it);
      ++it;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  if (!options.logPath.empty()) logFile = std::fopen(options.logPath.c_str(), "a");
  if (!options.tcp.empty())
    serveTcp(options);
  else
    serveRtu(options);
}
