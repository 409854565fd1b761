#pragma once

#include <map>
#include <vector>

#include "support/modbus_simulator.h"

// A poll is a count read (read holding registers) and the register reads
// after it. Counts the polls of each simulator connection, and fails the
// running test for each request that is not on its poll's connection.
std::map<int, int> pollsPerConnection(const std::vector<SimRequest>& requests);
