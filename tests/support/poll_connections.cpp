/*
 * Splits recorded simulator requests into polls, each starting at a read holding registers
 * request, and counts the polls per connection.
 */
#include "support/poll_connections.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

std::map<int, int> pollsPerConnection(const std::vector<SimRequest>& requests) {
  std::map<int, int> polls;
  // -1 means no poll has begun, so a request before any count read fails.
  int pollConnection = -1;
  for (const auto& r : requests) {
    if (r.fc == MODBUS_FC_READ_HOLDING_REGISTERS) {
      pollConnection = r.conn;
      ++polls[r.conn];
    } else {
      EXPECT_EQ(r.conn, pollConnection) << "request at " << r.ms << " ms interleaves another poll";
    }
  }
  return polls;
}
