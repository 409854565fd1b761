/*
 * Tests of runSettingsStep, which reads a JSON file, hands the parsed document to a loader
 * callback and returns whether the step went through whole. A loader that throws LoaderError
 * partway makes the step report failure, keeps what it loaded before the throw and logs the
 * error's message at emergency level. A missing file never reaches the loader and logs the
 * corruption message twice.
 */
#include "application/settings_step.h"

#include <gtest/gtest.h>

#include "application/device/settings_document.h"
#include "support/temp_dir.h"

TEST(SettingsStep, ALoaderErrorIsLoggedAndWhatWasLoadedBeforeItStays) {
  TempDir dir;
  dir.write("devices.json", R"({"devices": [1, 2, "bad", 4]})");
  std::vector<int> loaded;
  // The step logs to stdout, so the capture has to begin before the call for the messages to be
  // caught.
  testing::internal::CaptureStdout();
  bool whole = runSettingsStep(dir.file("devices.json"), [&](nlohmann::json doc) {
    for (auto& entry : doc["devices"]) {
      if (!entry.is_number()) throw LoaderError("Invalid device entry: bad");
      loaded.push_back(entry.get<int>());
    }
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(whole);
  // The loader walks the entries in order and throws at "bad", so 1 and 2 stay loaded and 4 is
  // never reached.
  EXPECT_EQ(loaded, (std::vector<int>{1, 2}));
  EXPECT_NE(out.find("emergency Invalid device entry: bad\n"), std::string::npos) << out;
}

TEST(SettingsStep, AMissingFileSkipsTheLoaderAndIsLoggedTwice) {
  TempDir dir;
  bool called = false;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runSettingsStep(dir.file("missing.json"), [&](nlohmann::json) { called = true; }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(called);
  size_t first = out.find("Corrupted Configuration File!");
  ASSERT_NE(first, std::string::npos);
  // Searching again from just past the first match proves a second, separate occurrence rather
  // than finding the same one.
  EXPECT_NE(out.find("Corrupted Configuration File!", first + 1), std::string::npos);
}
