// The map of timers in docs/architecture.md against the tests and the code:
// every timer that counts a stall of the process whole (kind `real time`)
// names the test that takes it through a stall, every test the map names is
// defined under tests/, every row has one of the two kinds, and every
// deadline the code makes on the stack's clocks is named, with its file, by
// a row of its clock's kind. Reads the sources only.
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

// Each clock's calls that make a deadline, and the kind of the rows that
// must name every deadline made by one.
struct DeadlineMaker {
  std::vector<std::string> calls;
  const char* clock;
  std::string kind;
};
const DeadlineMaker deadlineMakers[] = {{{"frWorldAfterMs"}, "world", realTime},
                                        {{"frStepAfterMs", "frStepLaterByMs"}, "step", ownPace}};

// A deadline made in the code: the file, and the variable or member it is
// kept in (empty when the line keeps it in none).
struct Deadline {
  std::string file;
  std::string name;
  bool operator<(const Deadline& other) const {
    return file != other.file ? file < other.file : name < other.name;
  }
};

// The deadlines `maker`'s calls make outside comments. A deadline is known
// by what it is assigned to on the line of the call ("d.staleAt =
// frStepAfterMs(...)" makes `staleAt`). "AfterMs(0)" marks when something
// happened, a moment and no timer.
std::set<Deadline> deadlinesMade(const std::map<std::string, std::string>& sources, const DeadlineMaker& maker) {
  std::string alternatives;
  for (const std::string& call : maker.calls) alternatives += (alternatives.empty() ? "" : "|") + call;
  const std::regex made("\\b(?:" + alternatives + ")\\s*\\(");
  static const std::regex moment(R"(^fr\w+AfterMs\s*\(\s*0\s*\))");
  static const std::regex assigned(R"((\w+)\s*=[^=]*$)");
  const auto calls = [&](const std::string& text) {
    return std::any_of(maker.calls.begin(), maker.calls.end(),
                       [&](const std::string& call) { return text.find(call) != std::string::npos; });
  };
  std::set<Deadline> deadlines;
  for (const auto& [path, text] : sources) {
    if (!calls(text)) continue;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!calls(line)) continue;
      const std::string code = line.substr(0, line.find("//"));
      for (auto m = std::sregex_iterator(code.begin(), code.end(), made); m != std::sregex_iterator(); ++m) {
        if (std::regex_search(code.substr(static_cast<std::size_t>(m->position())), moment)) continue;
        const std::string before = code.substr(0, static_cast<std::size_t>(m->position()));
        std::smatch name;
        deadlines.insert({path, std::regex_search(before, name, assigned) ? name[1].str() : ""});
      }
    }
  }
  return deadlines;
}

// Whether the "Counted by" cell names `file` (paths stand between blanks,
// commas and brackets).
bool names(const std::string& countedBy, const std::string& file) {
  static const std::regex path(R"([^\s,()]+)");
  for (auto m = std::sregex_iterator(countedBy.begin(), countedBy.end(), path); m != std::sregex_iterator(); ++m)
    if (m->str() == file) return true;
  return false;
}

// Where the map and the code's deadlines disagree, a line each: every
// deadline is named, in backquotes, by a row of its clock's kind that names
// its file.
std::vector<std::string> deadlineMapDisagreements(const std::string& doc,
                                                  const std::map<std::string, std::string>& sources) {
  const auto rows = docTable(doc, "## Timers");
  std::vector<std::string> lines;
  for (const DeadlineMaker& maker : deadlineMakers) {
    for (const Deadline& d : deadlinesMade(sources, maker)) {
      const std::string made = std::string("makes a ") + maker.clock + "-clock deadline";
      if (d.name.empty()) {
        lines.push_back(made + " kept in no variable of its own: " + d.file);
        continue;
      }
      const bool named = std::any_of(rows.begin(), rows.end(), [&](auto row) {
        return trimmed(row["Kind"]) == maker.kind && names(row["Counted by"], d.file) &&
               row["Counted by"].find("`" + d.name + "`") != std::string::npos;
      });
      if (!named) lines.push_back(made + " `" + d.name + "`, named by no `" + maker.kind + "` row: " + d.file);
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

// From the code to the map: a world-clock deadline keeps a timer against
// the outside world, and a `real time` row names it (with its stall test);
// a step-clock deadline, an `own pace` row. Each by its name, so that a
// second timer in a file that has a row is seen too.
TEST(TimerMap, EveryDeadlineTheCodeMakesIsNamedByARowOfItsClocksKind) {
  const std::map<std::string, std::string> sources = codeSources();
  EXPECT_GE(deadlinesMade(sources, deadlineMakers[0]).size(), 3u) << "the registration, the DCC and the port";
  EXPECT_GE(deadlinesMade(sources, deadlineMakers[1]).size(), 9u)
      << "requests, back-offs, stale bindings, segments, Who-Is, the tick and the burst lines";
  const std::vector<std::string> disagreements = deadlineMapDisagreements(architectureDoc(), sources);
  EXPECT_TRUE(disagreements.empty()) << joined(disagreements);
}

// The comparison itself, on the real map and code with one thing changed.
TEST(TimerMap, ADeadlineNoRowOfItsClocksKindNamesIsReported) {
  const std::string doc = architectureDoc();
  const std::map<std::string, std::string> code = codeSources();
  const std::string dccCells = " world-clock deadline `dccEndsAt` | 1 to 65,535 min |";
  const std::string dccRow = "| bacnet/stack/dcc.cpp," + dccCells + " `real time` |";
  ASSERT_NE(doc.find(dccRow), std::string::npos);
  ASSERT_TRUE(code.count("bacnet/stack/fdr.cpp"));
  ASSERT_TRUE(code.count("bacnet/stack/transactions.cpp"));
  const std::vector<std::string> standing = deadlineMapDisagreements(doc, code);
  const auto withLine = [&](const std::string& file, const std::string& line) {
    return std::map<std::string, std::string>{{file, code.at(file) + line}};
  };
  struct Case {
    const char* what;
    std::string doc;
    std::map<std::string, std::string> added;  // files added to the code, or replacing one
    std::vector<std::string> reported;
  };
  const std::string dcc = "bacnet/stack/dcc.cpp";
  const std::vector<Case> cases = {
      {"a new file with a world deadline",
       doc,
       {{"bacnet/stack/retry_later.cpp", "frWorldDeadline at = frWorldAfterMs(5000);\n"}},
       {"makes a world-clock deadline `at`, named by no `real time` row: bacnet/stack/retry_later.cpp"}},
      {"a world deadline's row of the other kind",
       replaced(doc, dccRow, "| " + dcc + "," + dccCells + " `own pace` |"),
       {},
       {"makes a world-clock deadline `dccEndsAt`, named by no `real time` row: " + dcc}},
      {"a step deadline in a file only a real-time row names",
       doc,
       withLine("bacnet/stack/fdr.cpp", "frStepDeadline later = frStepAfterMs (1);\n"),
       {"makes a step-clock deadline `later`, named by no `own pace` row: bacnet/stack/fdr.cpp"}},
      {"a second step deadline in a file that has rows",
       doc,
       withLine("bacnet/stack/transactions.cpp", "  d.probeAt = frStepAfterMs(frFirstBackoffMs);\n"),
       {"makes a step-clock deadline `probeAt`, named by no `own pace` row: bacnet/stack/transactions.cpp"}},
      {"a step deadline moved on from another",
       doc,
       withLine("bacnet/stack/transactions.cpp", "  r.resendAt = frStepLaterByMs(r.attemptEndsAt, 500);\n"),
       {"makes a step-clock deadline `resendAt`, named by no `own pace` row: bacnet/stack/transactions.cpp"}},
      {"a deadline kept in no variable of its own",
       doc,
       withLine("bacnet/stack/transactions.cpp", "frStepDeadline soon() { return frStepAfterMs(5); }\n"),
       {"makes a step-clock deadline kept in no variable of its own: bacnet/stack/transactions.cpp"}},
      {"a row that names the file but not the deadline",
       replaced(doc, "`dccEndsAt`", "`dccEnd`"),
       {},
       {"makes a world-clock deadline `dccEndsAt`, named by no `real time` row: " + dcc}},
      {"a path the row names only as part of another",
       replaced(doc, dccRow, "| " + dcc + ".old," + dccCells + " `real time` |"),
       {},
       {"makes a world-clock deadline `dccEndsAt`, named by no `real time` row: " + dcc}},
      {"a moment, no timer", doc, withLine("bacnet/stack/transactions.cpp", "  r.sentAt = frStepAfterMs(0);\n"), {}},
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
