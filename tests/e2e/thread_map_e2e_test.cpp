// The map of threads and locks in docs/architecture.md against the gateway:
//   - a gateway with a cloud endpoint, a Modbus sensor, a people counter and
//     a wireless logger configured (and the BACnet client, which always runs)
//     shows in /proc exactly the thread names the table lists;
//   - every lock the map names (in code format, in the table's lock column
//     and in the lock order) is declared in the product code, and every lock
//     the product code declares at namespace scope is named in the map. This
//     reads the sources only and runs without the sandbox.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/modbus_sandbox.h"
#include "support/sandbox.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::string trim(const std::string& text, const char* around = " `") {
  const auto first = text.find_first_not_of(around);
  const auto last = text.find_last_not_of(around);
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string architecture() { return readFile(fs::path(VAZA_SOURCE_DIR) / "docs/architecture.md"); }

// The lines of the section that starts with `heading`, up to the next.
std::vector<std::string> section(const std::string& doc, const std::string& heading) {
  std::vector<std::string> lines;
  std::stringstream in(doc);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == heading;
      continue;
    }
    if (inSection) lines.push_back(line);
  }
  return lines;
}

// The rows of the "Threads" table, each cell under its column's title.
std::vector<std::map<std::string, std::string>> threadTable(const std::string& doc) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  for (const std::string& line : section(doc, "## Threads")) {
    if (line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trim(cell, " "));
    if (header.empty()) {
      header = cells;
      continue;
    }
    if (cells.empty() || cells[0].find_first_not_of("-: ") == std::string::npos) continue;
    std::map<std::string, std::string>& byTitle = rows.emplace_back();
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) byTitle[header[i]] = cells[i];
  }
  return rows;
}

// Each thread name with its "Lives" column.
std::map<std::string, std::string> documentedThreads() {
  std::map<std::string, std::string> threads;
  for (auto& row : threadTable(architecture())) threads[trim(row["Thread"])] = row["Lives"];
  return threads;
}

std::set<std::string> threadNames(int pid) {
  std::set<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  closedir(dir);
  return names;
}

// The locks the map names: what stands in code format in the table's lock
// column and in the lock order, by the name the code declares
// (`IMODBUSClient::getRTULock` is getRTULock).
std::set<std::string> documentedLocks(const std::string& doc) {
  std::string text;
  for (auto& row : threadTable(doc)) text += row["Locks, in the order taken"] + "\n";
  for (const std::string& line : section(doc, "## Lock order")) text += line + "\n";
  std::set<std::string> locks;
  for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 1, close - open - 1);
    open = close;
    if (name.size() > 2 && name.ends_with("()")) name.resize(name.size() - 2);
    if (const auto scope = name.rfind("::"); scope != std::string::npos) name = name.substr(scope + 2);
    locks.insert(name);
  }
  return locks;
}

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments, the contents of string and character literals
// and preprocessor lines blanked, newlines kept: what is left is code, and
// its braces are the code's.
std::string codeOnly(const std::string& source) {
  std::string out = source;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < out.size(); ++i)
      if (out[i] != '\n') out[i] = ' ';
  };
  std::size_t i = 0;
  bool lineStart = true;
  while (i < source.size()) {
    const char c = source[i];
    if (lineStart && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    if (lineStart && c == '#') {
      std::size_t end = i;
      while (end < source.size() && (source[end] != '\n' || source[end - 1] == '\\')) ++end;
      blank(i, end);
      i = end;
      continue;
    }
    lineStart = c == '\n';
    if (source.compare(i, 2, "//") == 0) {
      const std::size_t end = std::min(source.find('\n', i), source.size());
      blank(i, end);
      i = end;
    } else if (source.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(source.find("*/", i + 2), source.size() - 2) + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"' &&
               (i == 0 || !isIdentifierChar(source[i - 1]))) {
      const std::size_t open = source.find('(', i);
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const std::size_t end = std::min(source.find(close, open), source.size() - close.size()) + close.size();
      blank(i + 2, end - 1);
      i = end;
    } else if (c == '"' || c == '\'') {
      // A quote inside a number separates digits (1'000).
      std::size_t token = i;
      while (token > 0 && isIdentifierChar(source[token - 1])) --token;
      if (c == '\'' && token < i && std::isdigit(static_cast<unsigned char>(source[token]))) {
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < source.size() && source[end] != c) end += source[end] == '\\' ? 2 : 1;
      blank(i + 1, end);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Whether the text before a brace opens a namespace or a linkage block
// (`extern "C"`, its string blanked).
bool opensNamespace(std::string header) {
  header = trim(header, " \t\n");
  if (header.rfind("inline", 0) == 0) header = trim(header.substr(6), " \t\n");
  if (header.rfind("namespace", 0) == 0)
    return (header.size() == 9 || !isIdentifierChar(header[9])) && header.find('=') == std::string::npos;
  if (header.rfind("extern", 0) != 0) return false;
  const std::string rest = trim(header.substr(6), " \t\n");
  return rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
         rest.find_first_not_of(' ', 1) == rest.size() - 1;
}

// The code at namespace scope: the insides of classes, functions and
// initializers blanked, their braces kept.
std::string namespaceScope(const std::string& code) {
  std::string out(code.size(), ' ');
  std::vector<bool> scopes;  // open braces: whether each opened a namespace
  int inside = 0;            // open braces that did not
  std::size_t statement = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '{') {
      const bool isNamespace = inside == 0 && opensNamespace(code.substr(statement, i - statement));
      if (inside == 0) out[i] = c;
      scopes.push_back(isNamespace);
      if (!isNamespace) ++inside;
    } else if (c == '}') {
      if (!scopes.empty()) {
        if (!scopes.back()) --inside;
        scopes.pop_back();
      }
      if (inside == 0) out[i] = c;
    } else if (inside == 0 || c == '\n') {
      out[i] = c;
    }
    if (c == '{' || c == '}' || c == ';') statement = i + 1;
  }
  return out;
}

// The mutexes declared in `code`, and the functions handing one out.
struct MutexNames {
  std::set<std::string> variables;
  std::set<std::string> functions;
};
MutexNames mutexesIn(const std::string& code) {
  MutexNames found;
  auto skipSpace = [&](std::size_t at) {
    while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
    return at;
  };
  for (std::size_t at = code.find("std::"); at != std::string::npos; at = code.find("std::", at + 1)) {
    if (at > 0 && isIdentifierChar(code[at - 1])) continue;
    std::size_t end = at + 5;
    while (end < code.size() && isIdentifierChar(code[end])) ++end;
    static const std::set<std::string> types = {"mutex", "recursive_mutex", "timed_mutex",
                                                "recursive_timed_mutex", "shared_mutex", "shared_timed_mutex"};
    if (!types.count(code.substr(at + 5, end - at - 5))) continue;
    std::size_t name = skipSpace(end);
    const bool reference = name < code.size() && code[name] == '&';
    if (reference) name = skipSpace(name + 1);
    std::size_t nameEnd = name;
    while (nameEnd < code.size() && isIdentifierChar(code[nameEnd])) ++nameEnd;
    const std::size_t after = skipSpace(nameEnd);
    if (nameEnd == name || std::isdigit(static_cast<unsigned char>(code[name])) || after == code.size()) continue;
    const std::string identifier = code.substr(name, nameEnd - name);
    const char next = code[after];
    if (!reference && std::string_view(";{=[,").find(next) != std::string_view::npos)
      found.variables.insert(identifier);
    if (reference && next == '(') found.functions.insert(identifier);
  }
  return found;
}

// The product code's sources, by path from the source tree.
std::map<std::string, std::string> productSources() {
  const fs::path root(VAZA_SOURCE_DIR);
  std::map<std::string, std::string> sources;
  auto add = [&](const fs::path& file) { sources[fs::relative(file, root).string()] = readFile(file); };
  for (const char* dir : {"application", "integration", "bacnet"})
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c")) add(entry.path());
    }
  add(root / "bacnet_application.cpp");
  add(root / "bacnet_application.h");
  return sources;
}

// Where the map and the code disagree, a line each.
std::vector<std::string> lockMapDisagreements(const std::string& doc,
                                              const std::map<std::string, std::string>& sources) {
  std::set<std::string> declared;
  std::map<std::string, std::string> atNamespaceScope;  // name, file
  for (const auto& [path, text] : sources) {
    const std::string code = codeOnly(text);
    const MutexNames anywhere = mutexesIn(code);
    declared.insert(anywhere.variables.begin(), anywhere.variables.end());
    declared.insert(anywhere.functions.begin(), anywhere.functions.end());
    for (const std::string& name : mutexesIn(namespaceScope(code)).variables) atNamespaceScope.emplace(name, path);
  }
  const std::set<std::string> named = documentedLocks(doc);
  std::vector<std::string> lines;
  for (const std::string& name : named)
    if (!declared.count(name)) lines.push_back("named in the map, not in the code: " + name);
  for (const auto& [name, path] : atNamespaceScope)
    if (!named.count(name)) lines.push_back("declared at namespace scope, not in the map: " + name + " (" + path + ")");
  return lines;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ThreadMap, TheGatewayRunsTheThreadsTheArchitectureTableLists) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  const std::map<std::string, std::string> documented = documentedThreads();
  ASSERT_FALSE(documented.empty()) << "no thread table in docs/architecture.md";

  Sandbox box;
  json settings = cloudSettings();
  settings["tukoconfig"]["mqttDevices"] =
      json::array({{{"devicetype", "People Counter"}, {"serialnumber", "PC-1"}, {"topic", "people/PC-1"}}});
  box.writeSettings("tuko.json", settings);
  box.writeSettings("modbusConfiguration.json", modbusSettings(json::array({tcpSensor("QVN-1", "198.51.100.10")})));
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}}));
  box.startBroker();
  box.startLocalBroker();
  box.subscribe();
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/"));

  // Threads that last are all there once the cloud is reached; short-lived
  // ones (a payload's) are seen now and then. Every name seen is listed.
  std::set<std::string> lasting;
  for (const auto& [name, lives] : documented)
    if (lives == "process" || lives == "per device") lasting.insert(name);
  std::set<std::string> seen;
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    const std::set<std::string> now = threadNames(box.gatewayPid());
    seen.insert(now.begin(), now.end());
    if (std::includes(seen.begin(), seen.end(), lasting.begin(), lasting.end())) break;
    std::this_thread::sleep_for(100ms);
  }
  for (const std::string& name : seen) EXPECT_TRUE(documented.count(name)) << "thread not in the table: " << name;
  for (const std::string& name : lasting) EXPECT_TRUE(seen.count(name)) << "listed thread not running: " << name;
}

TEST(LockMap, EveryLockTheMapNamesExistsAndEveryNamespaceScopeLockIsNamed) {
  const std::string doc = architecture();
  ASSERT_GE(documentedLocks(doc).size(), 10u) << "the map names its locks in code format";
  const std::vector<std::string> disagreements = lockMapDisagreements(doc, productSources());
  EXPECT_TRUE(disagreements.empty()) << joined(disagreements);
}

// The comparison itself, on the real map and code with one thing changed:
// a lock named that the code lacks, and locks declared where the map must
// or need not name them.
TEST(LockMap, EveryWayTheMapAndTheCodeDisagreeIsReported) {
  const std::string doc = architecture();
  const std::map<std::string, std::string> product = productSources();
  ASSERT_NE(doc.find("`watchesMutex`"), std::string::npos);
  struct Case {
    const char* what;
    std::string doc;
    std::string extraSource;  // added to the product code as integration/extra.cpp
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"a lock renamed in the map only",
       replaced(doc, "`watchesMutex`", "`addressesMutex`"),
       "",
       {"named in the map, not in the code: addressesMutex",
        "declared at namespace scope, not in the map: watchesMutex (integration/duplicate_devices.cpp)"}},
      {"locks added to the code",
       doc,
       R"src(#include <mutex>
namespace outer::inner {
std::mutex strayMutex;
}
static std::mutex fileMutex;
extern "C" {
std::mutex linkageMutex;
}
namespace {
class Holder {
  std::mutex memberMutex;
  void run() { static std::mutex localMutex; }
};
auto later = [] { static std::mutex lambdaMutex; };
void take(std::mutex& parameterMutex) {}
const char* text = "} std::mutex quotedMutex; {";
const char* raw = R"x(} std::mutex rawMutex; {)x";
const char brace = '}';
long big = 1'000;
// std::mutex commentedMutex;
/* std::mutex blockMutex; */
}  // namespace
)src",
       {"declared at namespace scope, not in the map: fileMutex (integration/extra.cpp)",
        "declared at namespace scope, not in the map: linkageMutex (integration/extra.cpp)",
        "declared at namespace scope, not in the map: strayMutex (integration/extra.cpp)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> sources = product;
    if (!c.extraSource.empty()) sources["integration/extra.cpp"] = c.extraSource;
    EXPECT_EQ(lockMapDisagreements(c.doc, sources), c.reported);
  }
}

}  // namespace
