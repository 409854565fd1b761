// Two devices announcing one instance: the clash is logged once per pair of
// addresses, at the warning level, with both; unasked instances are not watched.
#include "integration/duplicate_devices.h"

#include <gtest/gtest.h>

#include "application/logged_temp_dir.h"
#include "support/stack_harness.h"

namespace {

TEST(DuplicateDevices, AnInstanceAnnouncedFromTwoAddressesIsLoggedOncePerPair) {
  struct Case {
    const char* name;
    std::vector<Peer> announcers;  // I-Ams of instance 1000, in order
    int lines;
  };
  const Peer a{"198.51.100.21", 47808}, b{"198.51.100.22", 47808}, c{"198.51.100.21", 47809};
  const Case cases[] = {
      {"one device announcing again", {a, a, a}, 0},
      {"two devices taking turns", {a, b, a, b, b, a}, 1},
      {"a third address", {a, b, c}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LoggedTempDir dir;
    resetAnnouncedAddresses();
    StackHarness stack;
    SearchForDevice(1000);
    for (const Peer& p : k.announcers) {
      stack.receive(iAm(1000), p);
      stack.cycle();
      stack.receive(iAm(2000), p.ip == a.ip ? b : a);  // an instance nobody asked for
      stack.cycle();
    }
    EXPECT_EQ(dir.count(" warning BACnet: device instance"), k.lines) << dir.log();
    if (k.lines > 0) {
      EXPECT_EQ(dir.count(" warning BACnet: device instance 1000 is announced from 198.51.100.21:47808 and from "
                          "198.51.100.22:47808"),
                1);
    }
  }
  resetAnnouncedAddresses();
}

}  // namespace
