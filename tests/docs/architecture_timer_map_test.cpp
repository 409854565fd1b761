// The map of timers in docs/architecture.md against the tests and the code:
// every timer that counts a stall of the process whole (kind `real time`)
// names the test that takes it through a stall, every test the map names is
// defined under tests/, every row has one of the two kinds, and every file
// that makes a deadline of the stack's clocks is named by a row of its
// clock's kind. Reads the sources only.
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

// Every C++ source under `folder` of the tree, by its path from the root
// (the BACnet peer's npm packages left out).
std::map<std::string, std::string> sourcesUnder(const std::string& folder) {
  std::map<std::string, std::string> sources;
  const fs::path top = fs::path(VAZA_SOURCE_DIR);
  for (auto entry = fs::recursive_directory_iterator(top / folder); entry != fs::recursive_directory_iterator();
       ++entry) {
    if (entry->is_directory() && entry->path().filename() == "node_modules") {
      entry.disable_recursion_pending();
      continue;
    }
    const std::string ext = entry->path().extension().string();
    if (!entry->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    sources[fs::relative(entry->path(), top).generic_string()] = readFile(entry->path());
  }
  return sources;
}

std::vector<std::string> testSources() {
  std::vector<std::string> texts;
  for (auto& [path, text] : sourcesUnder("tests")) texts.push_back(text);
  return texts;
}

// The code that may make a deadline of the stack's clocks (clocks.h): the
// stack, and the application and integration that include its headers. The
// clocks' own files, which define the calls, are left out.
std::map<std::string, std::string> codeSources() {
  std::map<std::string, std::string> sources;
  for (const char* folder : {"bacnet", "integration", "application"}) sources.merge(sourcesUnder(folder));
  sources.erase("bacnet/stack/clocks.h");
  sources.erase("bacnet/stack/clocks.cpp");
  return sources;
}

// Each clock's call that makes a deadline, and the kind of the rows that
// must name a file that makes one.
struct DeadlineMaker {
  const char* call;
  const char* clock;
  std::string kind;
};
const DeadlineMaker deadlineMakers[] = {{"frWorldAfterMs", "world", realTime}, {"frStepAfterMs", "step", ownPace}};

// The files that call `call` outside comments.
std::vector<std::string> filesCalling(const std::map<std::string, std::string>& sources, const std::string& call) {
  const std::regex made("\\b" + call + "\\s*\\(");
  std::vector<std::string> files;
  for (const auto& [path, text] : sources) {
    if (text.find(call) == std::string::npos) continue;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(call) == std::string::npos) continue;
      const std::string code = line.substr(0, line.find("//"));
      if (!std::regex_search(code, made)) continue;
      files.push_back(path);
      break;
    }
  }
  return files;
}

// Whether the "Counted by" cell names `file` (paths stand between blanks,
// commas and brackets).
bool names(const std::string& countedBy, const std::string& file) {
  static const std::regex path(R"([^\s,()]+)");
  for (auto m = std::sregex_iterator(countedBy.begin(), countedBy.end(), path); m != std::sregex_iterator(); ++m)
    if (m->str() == file) return true;
  return false;
}

// Where the map and the code's deadlines disagree, a line each.
std::vector<std::string> deadlineMapDisagreements(const std::string& doc,
                                                  const std::map<std::string, std::string>& sources) {
  const auto rows = docTable(doc, "## Timers");
  std::vector<std::string> lines;
  for (const DeadlineMaker& maker : deadlineMakers) {
    for (const std::string& file : filesCalling(sources, maker.call)) {
      const bool named = std::any_of(rows.begin(), rows.end(), [&](auto row) {
        return trimmed(row["Kind"]) == maker.kind && names(row["Counted by"], file);
      });
      if (!named)
        lines.push_back(std::string("makes a ") + maker.clock + "-clock deadline, named by no `" + maker.kind +
                        "` row: " + file);
    }
  }
  return lines;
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

// The lines reported that the real map and code do not report already.
std::vector<std::string> newLines(std::vector<std::string> reported, const std::vector<std::string>& standing) {
  std::erase_if(reported, [&](const std::string& line) {
    return std::find(standing.begin(), standing.end(), line) != standing.end();
  });
  return reported;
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
    EXPECT_EQ(newLines(timerMapDisagreements(c.doc, tests), standing), c.reported);
  }
}

// From the code to the map: a file that makes a world-clock deadline keeps
// a timer against the outside world, and a `real time` row names it (with
// its stall test); one that makes a step-clock deadline, an `own pace` row.
TEST(TimerMap, EveryFileThatMakesADeadlineIsNamedByARowOfItsClocksKind) {
  const std::map<std::string, std::string> sources = codeSources();
  EXPECT_GE(filesCalling(sources, "frWorldAfterMs").size(), 3u) << "the registration, the DCC and the port";
  EXPECT_GE(filesCalling(sources, "frStepAfterMs").size(), 4u) << "requests, segments, Who-Is and the tick";
  const std::vector<std::string> disagreements = deadlineMapDisagreements(architectureDoc(), sources);
  EXPECT_TRUE(disagreements.empty()) << joined(disagreements);
}

// The comparison itself, on the real map and code with one thing changed.
TEST(TimerMap, AFileMakingADeadlineNoRowOfItsClocksKindNamesIsReported) {
  const std::string doc = architectureDoc();
  const std::map<std::string, std::string> code = codeSources();
  const std::string dccCells = " world-clock deadline `dccEndsAt` | 1 to 65,535 min |";
  const std::string dccRow = "| bacnet/stack/dcc.cpp," + dccCells + " `real time` |";
  ASSERT_NE(doc.find(dccRow), std::string::npos);
  ASSERT_TRUE(code.count("bacnet/stack/fdr.cpp"));
  const std::vector<std::string> standing = deadlineMapDisagreements(doc, code);
  struct Case {
    const char* what;
    std::string doc;
    std::map<std::string, std::string> added;  // files added to the code, or replacing one
    std::vector<std::string> reported;
  };
  const std::vector<Case> cases = {
      {"a new file with a world deadline",
       doc,
       {{"bacnet/stack/retry_later.cpp", "frWorldDeadline at = frWorldAfterMs(5000);\n"}},
       {"makes a world-clock deadline, named by no `real time` row: bacnet/stack/retry_later.cpp"}},
      {"a world deadline's row of the other kind",
       replaced(doc, dccRow, "| bacnet/stack/dcc.cpp," + dccCells + " `own pace` |"),
       {},
       {"makes a world-clock deadline, named by no `real time` row: bacnet/stack/dcc.cpp"}},
      {"a step deadline in a file only a real-time row names",
       doc,
       {{"bacnet/stack/fdr.cpp", code.at("bacnet/stack/fdr.cpp") + "frStepDeadline later = frStepAfterMs (1);\n"}},
       {"makes a step-clock deadline, named by no `own pace` row: bacnet/stack/fdr.cpp"}},
      {"a path the row names only as part of another",
       replaced(doc, dccRow, "| bacnet/stack/dcc.cpp.old," + dccCells + " `real time` |"),
       {},
       {"makes a world-clock deadline, named by no `real time` row: bacnet/stack/dcc.cpp"}},
      {"a call in a comment", doc, {{"bacnet/stack/retry_later.cpp", "x();  // frWorldAfterMs(5000)\n"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> sources = code;
    for (const auto& [path, text] : c.added) sources[path] = text;
    EXPECT_EQ(newLines(deadlineMapDisagreements(c.doc, sources), standing), c.reported);
  }
}

}  // namespace
