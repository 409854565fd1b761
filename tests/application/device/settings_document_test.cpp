// Reading and writing whole settings files, including a writer killed at
// random moments: the file must always hold the old or the new document.
#include "application/device/settings_document.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
