// Two devices announcing one instance: the clash is logged at the warning
// level with both addresses, once per pair and at most once a minute, with a
// bounded memory; unasked instances are not watched.
#include "integration/duplicate_devices.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "application/logged_temp_dir.h"
#include "support/stack_harness.h"

namespace {

TEST(DuplicateDevices, AnInstanceAnnouncedFromTwoAddressesIsLoggedOncePerPairAtOnce) {
  struct Case {
    const char* name;
    std::vector<Peer> announcers;  // I-Ams of instance 1000, in order
    int lines;
  };
  const Peer a{"198.51.100.21", 47808}, b{"198.51.100.22", 47808}, c{"198.51.100.21", 47809};
  const Case cases[] = {
      {"one device announcing again", {a, a, a}, 0},
      {"two devices taking turns", {a, b, a, b, b, a}, 1},
      {"a third address within the minute: counted for a later line", {a, b, c}, 1},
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

// One host announcing a configured instance from port after port (1,000
// ports, an I-Am every 30 ms for 10 minutes): the pairs held stay a few, the
// first clash is logged at once, then at most one line a minute, each with
// the count of I-Ams from a changed address since the line before.
TEST(DuplicateDevices, AFloodFromManyAddressesKeepsMemoryAndLogBounded) {
  using namespace std::chrono_literals;
  LoggedTempDir dir;
  resetAnnouncedAddresses();
  StackHarness stack;
  SearchForDevice(1000);
  stack.receive(iAm(1000), {"198.51.100.21", 47808});
  stack.cycle();
  const word slot = SearchForDevice(1000);
  ASSERT_LT(slot, frMaxDevices);
  frBACnetdevice& bound = devlist[slot];
  ASSERT_EQ(bound.devinst, 1000u);
  ASSERT_EQ(bound.src.slen, 6);
  const frSource genuine = bound.src;

  constexpr int iAms = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iAms; ++i) {
    const int port = 47809 + i % 1000;
    bound.src.sadr[4] = static_cast<octet>(port >> 8);
    bound.src.sadr[5] = static_cast<octet>(port & 0xFF);
    noteAnnouncedAddress(bound, start + i * 30ms);
  }
  bound.src = genuine;

  EXPECT_LE(announcedPairsHeld(), duplicateDevices::recentPairsKept);
  const std::string log = dir.log();
  EXPECT_NE(log.find(" warning BACnet: device instance 1000 is announced from 198.51.100.21:47808 and from "
                     "198.51.100.21:47809; requests go to the last one heard\n"),
            std::string::npos)
      << "the first clash at once";
  const int lines = dir.count(" warning BACnet: device instance 1000 is announced");
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, 1 + 10) << "one at once, then at most one a minute";
  // Every clash up to the last line is counted on one; after it, at most a
  // minute's worth (2,000) wait for the next.
  const std::regex counted("; (\\d+) I-Ams from a changed address since the last such line");
  long reported = 1;
  for (auto m = std::sregex_iterator(log.begin(), log.end(), counted); m != std::sregex_iterator(); ++m)
    reported += std::stol((*m)[1]);
  EXPECT_LE(reported, iAms);
  EXPECT_GT(reported, iAms - 2000);
  resetAnnouncedAddresses();
}

// The stack starts over (its port reopened) again and again, each time
// binding other instances, every one of them announced from a second
// address: the watches of instances no longer in the binding table go, so
// what is held stays within twice the table.
TEST(DuplicateDevices, InstancesThatLeftTheBindingTableAreForgotten) {
  LoggedTempDir dir;
  resetAnnouncedAddresses();
  const Peer first{"198.51.100.21", 47808}, second{"198.51.100.22", 47808};
  for (unsigned start = 0; start < 3; ++start) {
    testing::internal::CaptureStdout();  // a warning for every instance
    {
      StackHarness stack;
      for (unsigned i = 0; i < frMaxDevices; ++i) {
        const uint32_t instance = 10000 + start * frMaxDevices + i;
        stack.bind(instance, first);
        stack.receive(iAm(instance), second);
        stack.cycle();
      }
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dir.count(" warning BACnet: device instance"), static_cast<int>((start + 1) * frMaxDevices))
        << "every instance bound and announced from a second address";
    EXPECT_LE(announcedPairsHeld(), 2 * frMaxDevices) << "after " << start + 1 << " starts";
  }
  resetAnnouncedAddresses();
}

}  // namespace
