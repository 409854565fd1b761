#pragma once

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "application/logging.h"
#include "support/temp_dir.h"

// A temporary directory that the test runs in, with logging switched to the
// file "./vaza_log.txt" inside it at the debug level, so that a test can read
// what was logged. Returns to the previous working directory before the
// directory is removed.
class LoggedTempDir : public TempDir {
 public:
  LoggedTempDir() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer)) previous_ = buffer;
    if (chdir(path().c_str()) != 0) throw std::runtime_error("chdir failed");
    initLogging(debug);
  }
  ~LoggedTempDir() {
    if (!previous_.empty()) [[maybe_unused]] int ignored = chdir(previous_.c_str());
  }

  std::string log() const { return read("vaza_log.txt"); }
  // How often `text` occurs in the log.
  int count(const std::string& text) const {
    const std::string all = log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::string previous_;
};
