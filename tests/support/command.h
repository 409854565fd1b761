#pragma once

#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;   // -1 when the command could not run or died of a signal
  std::string output;  // standard output and error, interleaved
};

// Runs argv[0] (looked up in PATH) with the given arguments, without a shell,
// and waits for it. Standard input is /dev/null.
CommandResult runCommand(const std::vector<std::string>& argv);

// Runs argv like runCommand; throws, with its output, when it fails.
void runChecked(const std::vector<std::string>& argv);

// Runs a command line through /bin/sh; throws, with its output, when it fails.
void runShell(const std::string& command);
