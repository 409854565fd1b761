// The D-Bus Who-Is command on a private system bus, the stack without a
// socket: "whois" as a client calls it, the Who-Is it sends, and every I-Am
// coming back as a "whoisresponse" signal while calls keep coming.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "application/bacnet/bacnet2cloud.h"
#include "application/dbus/dbus_server.h"
#include "application/logged_temp_dir.h"
#include "integration/porting_hooks.h"
#include "support/private_system_bus.h"
#include "support/stack_harness.h"
#include "support/status_listener.h"

namespace {

using namespace std::chrono_literals;

class WhoIsCommand : public testing::Test {
 protected:
  // The private bus is chosen for the process first, so the server's event loop and the client
  // connection below use the same bus. The loop is built with no devices.
  WhoIsCommand() {
    usePrivateSystemBusForTheProcess();
    dbusServer::getInstance().startDbusAsyncEventLoop();
    loop = std::make_unique<BACnet2Cloud>(std::vector<bacnetDevice*>{});
    client = sdbus::createSystemBusConnection();
    proxy = sdbus::createProxy(*client, "org.tuko.service1", "/org/tuko/BACnet");
  }

  // A D-Bus error reply to this call surfaces as a thrown `sdbus::Error`, which the range test
  // catches.
  void whois(uint32_t low, uint32_t high) {
    proxy->callMethod("whois").onInterface("org.tuko.BACnet").withArguments(low, high);
  }
  // Returns the NPDUs sent since the last call and clears them, so each check sees only its own
  // call's frames.
  std::vector<Octets> sentNPDUs() {
    StackWorkLock work;  // the D-Bus thread sends under it
    std::vector<Octets> out;
    for (const SentFrame& frame : stack.sent) out.push_back(frame.npdu());
    stack.sent.clear();
    return out;
  }

  LoggedTempDir dir;
  StackHarness stack;
  std::unique_ptr<BACnet2Cloud> loop;
  std::unique_ptr<sdbus::IConnection> client;
  std::unique_ptr<sdbus::IProxy> proxy;
};

TEST_F(WhoIsCommand, SendsAWhoIsOfExactlyTheRangeGiven) {
  const Octets whoIsHeader = {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08};
  whois(100, 200);
  Octets ranged = whoIsHeader;
  ranged.insert(ranged.end(), {0x09, 0x64, 0x19, 0xC8});
  EXPECT_EQ(sentNPDUs(), std::vector<Octets>{ranged});
  // When both bounds are 0xFFFFFFFF, only the bare header goes out, without the range octets.
  whois(0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(sentNPDUs(), std::vector<Octets>{whoIsHeader});
  whois(4194303, 4194303);
  EXPECT_EQ(sentNPDUs().size(), 1u);

  for (auto [low, high] : {std::pair<uint32_t, uint32_t>{200, 100}, {0, 4194304}, {0xFFFFFFFF, 5}}) {
    try {
      whois(low, high);
      ADD_FAILURE() << low << ".." << high << " accepted";
    } catch (const sdbus::Error& e) {
      EXPECT_EQ(e.getName(), "org.tuko.BACnet.Error.InvalidRange");
    }
  }
  EXPECT_TRUE(sentNPDUs().empty());
}

TEST_F(WhoIsCommand, EveryIAmBecomesASignalInOrderWhileCallsKeepComing) {
  SignalListener<std::string> answers("/org/tuko/BACnet", "org.tuko.BACnet", "whoisresponse");
  // Another client keeps asking meanwhile: the stack's I-Am callback and
  // the "whois" handler must never wait for each other.
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread caller([&] {
    auto connection = sdbus::createSystemBusConnection();
    auto other = sdbus::createProxy(*connection, "org.tuko.service1", "/org/tuko/BACnet");
    while (!done) {
      other->callMethod("whois").onInterface("org.tuko.BACnet").withArguments(1u, 2u);
      ++calls;
    }
  });
  // Each I-Am must become one signal, "instance,instance%7", in arrival order. For example,
  // instance 10 gives "10,3".
  constexpr int devices = 1500;
  for (uint32_t instance = 1; instance <= devices; ++instance) {
    stack.receive(iAm(instance, 1476, 3, static_cast<uint16_t>(instance % 7)), Peer{"198.51.100.7"}, true);
    stack.cycle();
  }
  const bool all = answers.waitForCount(devices, 60s);
  // `done` is set and the caller joined before any `ASSERT`. An early return would otherwise
  // destroy a still-joinable `std::thread`, which terminates the process.
  done = true;
  caller.join();
  ASSERT_TRUE(all) << answers.seen().size();
  const auto seen = answers.seen();
  ASSERT_EQ(seen.size(), static_cast<size_t>(devices));
  for (uint32_t instance = 1; instance <= devices; ++instance)
    ASSERT_EQ(seen[instance - 1], std::to_string(instance) + "," + std::to_string(instance % 7));
  // Shows that the other client's calls were answered while the signals flowed.
  EXPECT_GT(calls, 0);
}

}  // namespace
