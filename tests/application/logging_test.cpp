// Log line format, level filtering, the switch to the log file, and whole
// lines under concurrent writers. Each test runs in its own process, so the
// level starts at debug with no log file.
#include "application/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  std::string logFile() const { return dir_.read("vaza_log.txt"); }

  TempDir dir_;
  char* previous_ = nullptr;
};

const std::regex linePattern(R"(^\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2}T\d{2}:\d{2}:\d{2} )");

TEST_F(LoggingTest, BeforeTheLevelIsSetOnlyStandardOutputGetsLinesUpToNotice) {
  testing::internal::CaptureStdout();
  makeLog(debug, "debug line");
  makeLog(emergency, "first");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("debug line"), std::string::npos);
  EXPECT_TRUE(std::regex_search(out, linePattern)) << out;
  EXPECT_NE(out.find(" emergency first\n"), std::string::npos) << out;
  EXPECT_EQ(logFile(), "");
}

TEST_F(LoggingTest, LevelDecidesFileAndStandardOutput) {
  struct Case {
    logLevel configured;
    int level;
    bool inFile;
    bool onStdout;
  };
  const Case cases[] = {
      {notice, debug, false, false},
      {notice, notice, true, true},
      {debug, debug, true, false},
      {emergency, alert, false, false},
      {emergency, emergency, true, true},
  };
  for (const Case& c : cases) {
    initLogging(c.configured);
    const std::string message = "message " + std::to_string(c.configured) + "/" + std::to_string(c.level);
    testing::internal::CaptureStdout();
    makeLog(c.level, message);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(logFile().find(logLevelToString(c.level) + " " + message + "\n") != std::string::npos, c.inFile)
        << message;
    EXPECT_EQ(out.find(message) != std::string::npos, c.onStdout) << message;
  }
}

TEST_F(LoggingTest, LevelNames) {
  const std::pair<int, const char*> names[] = {{0, "emergency"}, {1, "alert"}, {2, "critical"}, {3, "error"},
                                               {4, "warning"},   {5, "notice"}, {6, "debug"},    {7, "debug"},
                                               {-1, "debug"}};
  for (auto [level, name] : names) EXPECT_EQ(logLevelToString(level), name) << level;
}

TEST_F(LoggingTest, ARemovedLogFileIsStartedAgain) {
  initLogging(debug);
  makeLog(debug, "one");
  ASSERT_EQ(unlink(dir_.file("vaza_log.txt").c_str()), 0);
  makeLog(debug, "two");
  EXPECT_NE(logFile().find("debug two\n"), std::string::npos);
  EXPECT_EQ(logFile().find("one"), std::string::npos);
}

// A process out of descriptors (a flood of connections) still logs, the
// reason above all: the file stays open from line to line.
TEST_F(LoggingTest, LinesAreWrittenWhenNoDescriptorIsLeft) {
  initLogging(debug);
  makeLog(debug, "before");
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit lowered = previous;
  lowered.rlim_cur = std::min<rlim_t>(previous.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  const int why = errno;
  makeLog(debug, "while none is left");
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);
  EXPECT_EQ(why, EMFILE);
  EXPECT_NE(logFile().find("debug while none is left\n"), std::string::npos) << logFile();
}

// Numbered lines of about 10 kB until the file has been moved aside twice:
// two files are kept, each under the limit, and the lines run on from the
// previous file into the current one without a gap.
TEST_F(LoggingTest, TheFileIsKeptUnderItsLimitWithOnePreviousFile) {
  initLogging(debug);
  const std::string padding(10000, 'p');
  const int lines = static_cast<int>(2 * logFileLimit / padding.size()) + 10;
  for (int i = 0; i < lines; ++i) makeLog(debug, std::to_string(i) + " " + padding);

  const std::string previous = dir_.read("vaza_log.txt.1");
  const std::string current = logFile();
  EXPECT_LE(previous.size(), logFileLimit);
  EXPECT_LE(current.size(), logFileLimit);
  EXPECT_GT(previous.size() + current.size(), logFileLimit);
  std::vector<int> numbers;
  std::istringstream in(previous + current);
  for (std::string line; std::getline(in, line);) {
    std::smatch number;
    ASSERT_TRUE(std::regex_search(line, number, std::regex(R"(^\S+ debug (\d+) p+$)"))) << line.substr(0, 80);
    numbers.push_back(std::stoi(number[1]));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), lines - 1);
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
}

// One setting can hold megabytes; its line is cut, never in the middle of a
// character, in the file and on standard output alike.
TEST_F(LoggingTest, AnOverlongLineIsCutAtACharacterBoundary) {
  initLogging(notice);
  // An odd prefix puts the limit in the middle of a two-octet character.
  std::string description = "Device Description Updated to: ";
  while (description.size() < 3 * 1024 * 1024) description += "\xC3\xA9";  // é
  testing::internal::CaptureStdout();
  makeLog(notice, description);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string file = logFile();
  EXPECT_EQ(file, out);
  EXPECT_LT(file.size(), logLineLimit + 100);
  std::smatch cut;
  ASSERT_TRUE(std::regex_search(file, cut, std::regex(R"((\xC3\xA9) \[(\d+) more octets cut\]\n$)"))) << file.substr(file.size() - 80);
  const size_t kept = file.find(" [") - file.find("Device");
  EXPECT_EQ(kept + std::stoul(cut[2]), description.size());
}

TEST_F(LoggingTest, ConcurrentWritersNeverInterleaveWithinALine) {
  initLogging(debug);
  constexpr int threads = 8, lines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([t] {
      const std::string body(100, static_cast<char>('a' + t));
      for (int i = 0; i < lines; ++i) makeLog(debug, body);
    });
  for (auto& w : writers) w.join();

  std::istringstream in(logFile());
  std::string line;
  int count = 0;
  const std::regex whole(R"(^\S+ debug ([a-h])\1{99}$)");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, threads * lines);
}

}  // namespace
