// The map of locks in docs/architecture.md against the product code: every
// lock the map names (in code format, in the thread table's lock column and
// in the lock order) is declared in the code, and every lock the code
// declares at namespace scope is named in the map. Reads the sources only.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/architecture_map.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;

// The locks the map names: what stands in code format in the table's lock
// column and in the lock order, by the name the code declares
// (`IMODBUSClient::getRTULock` is getRTULock).
std::set<std::string> documentedLocks(const std::string& doc) {
  std::string text;
  for (auto& row : threadTable(doc)) text += row["Locks, in the order taken"] + "\n";
  for (const std::string& line : docSection(doc, "## Lock order")) text += line + "\n";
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

// The mutexes `source` declares: anywhere (a variable, or a function that
// hands one out, as IMODBUSClient::getRTULock does), and at namespace scope.
// The code leaves namespaces unindented, so a declaration at namespace scope
// starts its line, where a member, a local or a parameter never does.
struct MutexNames {
  std::set<std::string> declared;
  std::set<std::string> atNamespaceScope;
};
MutexNames mutexesIn(const std::string& source) {
  static const std::regex anywhere(R"(std::(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex\s*&?\s*(\w+)\s*[;{=(\[])");
  static const std::regex atLineStart(
      R"(^(?:static\s+|inline\s+)?std::(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex\s+(\w+)\s*[;{=\[])");
  MutexNames found;
  std::stringstream lines(source);
  for (std::string line; std::getline(lines, line);) {
    const std::string code = line.substr(0, line.find("//"));
    if (code.find("mutex") == std::string::npos) continue;
    for (std::sregex_iterator m(code.begin(), code.end(), anywhere), end; m != end; ++m) found.declared.insert((*m)[1]);
    if (std::smatch m; std::regex_search(code, m, atLineStart)) found.atNamespaceScope.insert(m[1]);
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
    const MutexNames found = mutexesIn(text);
    declared.insert(found.declared.begin(), found.declared.end());
    for (const std::string& name : found.atNamespaceScope) atNamespaceScope.emplace(name, path);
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

TEST(LockMap, EveryLockTheMapNamesExistsAndEveryNamespaceScopeLockIsNamed) {
  const std::string doc = architectureDoc();
  ASSERT_GE(documentedLocks(doc).size(), 10u) << "the map names its locks in code format";
  const std::vector<std::string> disagreements = lockMapDisagreements(doc, productSources());
  EXPECT_TRUE(disagreements.empty()) << joined(disagreements);
}

// The comparison itself, on the real map and code with one thing changed:
// a lock named that the code lacks, and locks declared where the map must
// or need not name them.
TEST(LockMap, EveryWayTheMapAndTheCodeDisagreeIsReported) {
  const std::string doc = architectureDoc();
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
