// Reading and writing whole settings files, including a writer killed at
// random moments: the file must always hold the old or the new document.
#include "application/device/settings_document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/temp_dir.h"

using nlohmann::json;

TEST(SettingsDocument, WritesSortedKeysAtEveryLevelWithIndentFour) {
  TempDir dir;
  dir.write("in.json", R"({"b": 1, "a": {"d": true, "c": "x"}})");
  ASSERT_TRUE(writeJSON(loadJSON(dir.file("in.json")), dir.file("out.json")));
  EXPECT_EQ(dir.read("out.json"),
            "{\n"
            "    \"a\": {\n"
            "        \"c\": \"x\",\n"
            "        \"d\": true\n"
            "    },\n"
            "    \"b\": 1\n"
            "}\n");
}

TEST(SettingsDocument, UnusableFilesAreReportedAsCorrupted) {
  TempDir dir;
  const std::pair<const char*, const char*> files[] = {
      {"empty.json", ""},
      {"two-values.json", "{\"a\": 1} {\"b\": 2}"},
      {"comment.json", "{\"a\": 1 /* one */}"},
      {"truncated.json", "{\"a\": [1, 2"},
      {"overflow.json", "{\"tukoconfig\": {\"pollrate\": 1e999}}"},
  };
  // Deeper than any document can be copied or printed without overflowing
  // the stack.
  dir.write("deep.json", "{\"tukoconfig\": " + std::string(150000, '[') + std::string(150000, ']') + "}");
  for (auto [name, content] : files) dir.write(name, content);
  std::vector<std::string> paths = {dir.file("missing.json"), dir.path(), dir.file("deep.json")};
  for (auto [name, content] : files) paths.push_back(dir.file(name));

  testing::internal::CaptureStdout();
  for (const auto& path : paths) {
    try {
      loadJSON(path);
      ADD_FAILURE() << path << " was accepted";
    } catch (const LoaderError& e) {
      EXPECT_STREQ(e.what(), "Corrupted Configuration File!") << path;
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("emergency Corrupted Configuration File!"), std::string::npos);
}

TEST(SettingsDocument, InvalidUtf8IsWrittenWithReplacementCharacters) {
  TempDir dir;
  json document = {{"name", std::string("ab\xff\xfe")}};
  ASSERT_TRUE(writeJSON(document, dir.file("out.json")));
  EXPECT_EQ(loadJSON(dir.file("out.json"))["name"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(SettingsDocument, AMissingDirectoryIsReportedAsAFailedWrite) {
  TempDir dir;
  EXPECT_FALSE(writeJSON(json{{"a", 1}}, dir.file("no/such/dir/file.json")));
}

// The new document cannot be written whole (a file-size limit below its
// size, as a full disk would): the write fails, and the old document is still
// there, whole, with nothing else left behind.
TEST(SettingsDocument, AWriteThatFailsPartWayLeavesTheOldDocumentWhole) {
  TempDir dir;
  const std::string path = dir.file("tuko.json");
  const json old = {{"tukoconfig", {{"name", "old"}}}};
  const json large = {{"tukoconfig", {{"name", std::string(200000, 'x')}}}};
  ASSERT_TRUE(writeJSON(old, path));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past 100 kB fail with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(writeJSON(large, path) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was reported as done";
  EXPECT_EQ(loadJSON(path), old);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tuko.json"});
}

TEST(SettingsDocument, AWriterKilledAtRandomMomentsNeverLeavesABrokenFile) {
  TempDir dir;
  const std::string path = dir.file("tuko.json");
  // Documents of different sizes, so that a torn write would show.
  json small = {{"tukoconfig", {{"name", "small"}}}};
  json large = {{"tukoconfig", {{"name", std::string(200000, 'x')}}}};
  ASSERT_TRUE(writeJSON(small, path));

  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) writeJSON(i % 2 ? small : large, path);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    json read = loadJSON(path);
    EXPECT_TRUE(read == small || read == large) << "round " << round;
  }
}
