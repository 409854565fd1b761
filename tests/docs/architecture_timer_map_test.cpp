// The map of timers in docs/architecture.md against the tests: every timer
// that counts a stall of the process whole (kind `real time`) names the test
// that takes it through a stall, every test the map names is defined under
// tests/, and every row has one of the two kinds. Reads the sources only.
#include <gtest/gtest.h>

#include <algorithm>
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

const std::string realTime = "real time";
const std::string ownPace = "own pace";

// The tests the sources define, as "Suite.Name".
std::set<std::string> testsDefinedIn(const std::vector<std::string>& sources) {
  static const std::regex definition(R"(\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\))");
  std::set<std::string> names;
  for (const std::string& text : sources) {
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("TEST") == std::string::npos) continue;
      if (std::smatch m; std::regex_search(line, m, definition)) names.insert(m[1].str() + "." + m[2].str());
    }
  }
  return names;
}

// Every C++ source under tests/ (the BACnet peer's npm packages left out).
std::vector<std::string> testSources() {
  std::vector<std::string> sources;
  const fs::path root = fs::path(VAZA_SOURCE_DIR) / "tests";
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->is_directory() && entry->path().filename() == "node_modules") {
      entry.disable_recursion_pending();
      continue;
    }
    const std::string ext = entry->path().extension().string();
    if (!entry->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    sources.push_back(readFile(entry->path()));
  }
  return sources;
}

// Where the map and the tests disagree, a line each.
std::vector<std::string> timerMapDisagreements(const std::string& doc, const std::set<std::string>& defined) {
  std::vector<std::string> lines;
  for (auto& row : docTable(doc, "## Timers")) {
    const std::string timer = row["Timer"];
    const std::string kind = trimmed(row["Kind"]);
    const std::string test = trimmed(row["Stall test"]);
    if (kind != realTime && kind != ownPace) lines.push_back("neither kind: " + timer);
    if (kind == realTime && test.empty()) lines.push_back("counts a stall whole, no stall test named: " + timer);
    if (!test.empty() && !defined.count(test)) lines.push_back("named, not defined under tests/: " + test);
  }
  return lines;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

TEST(TimerMap, EveryTimerThatCountsAStallWholeNamesItsStallTestAndTheTestExists) {
  const std::string doc = architectureDoc();
  const auto rows = docTable(doc, "## Timers");
  ASSERT_GE(rows.size(), 30u) << "the map lists the timers of the stack, integration and application";
  int realTimeRows = 0;
  for (auto row : rows) realTimeRows += trimmed(row["Kind"]) == realTime;
  EXPECT_GE(realTimeRows, 5);
  const std::vector<std::string> disagreements = timerMapDisagreements(doc, testsDefinedIn(testSources()));
  EXPECT_TRUE(disagreements.empty()) << joined(disagreements);
}

// The comparison itself, on the real map and tests with one thing changed.
TEST(TimerMap, EveryWayTheMapAndTheTestsDisagreeIsReported) {
  const std::string doc = architectureDoc();
  const std::string named = "`BipPort.APortHeldByAnotherSocketIsOpenedAMinuteLaterAStallIncluded`";
  ASSERT_NE(doc.find(named), std::string::npos);
  const std::set<std::string> defined = testsDefinedIn(testSources());
  // What the real map already reports (a test still to come) is left out.
  const std::vector<std::string> standing = timerMapDisagreements(doc, defined);
  const std::string portRow = "the port tried again after it could not be opened";
  struct Case {
    const char* what;
    std::string doc;
    std::string extraSource;
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"a real-time timer without its test", replaced(doc, named, ""), "",
       {"counts a stall whole, no stall test named: " + portRow}},
      {"a test that is not there", replaced(doc, named, "`BipPort.Missing`"), "",
       {"named, not defined under tests/: BipPort.Missing"}},
      {"a test defined with a fixture", replaced(doc, named, "`PortFixture.Reopens`"),
       "TEST_F(PortFixture, Reopens) {}\n", {}},
      {"a kind misspelt", replaced(doc, "| `real time` | " + named, "| `realtime` | " + named), "",
       {"neither kind: " + portRow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> tests = defined;
    for (const std::string& name : testsDefinedIn({c.extraSource})) tests.insert(name);
    std::vector<std::string> reported = timerMapDisagreements(c.doc, tests);
    std::erase_if(reported, [&](const std::string& line) {
      return std::find(standing.begin(), standing.end(), line) != standing.end();
    });
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
