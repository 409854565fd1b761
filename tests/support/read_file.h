#pragma once

#include <string>

// The whole of the file at `path`, as it is on disk; empty when it cannot be
// read.
std::string readFile(const std::string& path);
