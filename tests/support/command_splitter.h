#pragma once

// Splits the gateway's logger commands out of a byte stream. The commands
// carry no terminator, so one ends where its outermost brace closes (braces
// inside strings do not count). Header-only: the simulated logger uses it too.

#include <optional>
#include <string>

class CommandSplitter {
 public:
  void add(const std::string& octets) { pending_ += octets; }

  // The next whole command, or nothing while it is incomplete.
  std::optional<std::string> next() {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const char c = pending_[i];
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') inString = true;
      if (c == '{') ++depth;
      if (c == '}' && --depth == 0) {
        std::string command = pending_.substr(0, i + 1);
        pending_.erase(0, i + 1);
        return command;
      }
    }
    return std::nullopt;
  }

  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};
