// The main loop's hooks that drive the stack: the wait between stack passes,
// ended by a datagram on the socket or by another thread handing the stack a
// request, else it runs out; and the passes the hooks hand a stall of the
// process to.
#include "application/bacnet/stack_startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "bacnet/stack/dcc.h"
#include "integration/porting_hooks.h"
#include "integration/stack_wake.h"
#include "support/stack_harness.h"

namespace {

using namespace std::chrono_literals;

TEST(StackLoopWait, ARequestFromAnotherThreadEndsTheWaitOnce) {
  takeStackWake();
  std::thread client([] {
    std::this_thread::sleep_for(20ms);
    StackWorkLock work;  // as a client request enters the stack
  });
  EXPECT_TRUE(waitForReadable(-1, stackWakeFd(), 60000));
  client.join();
  EXPECT_TRUE(takeStackWake());
  EXPECT_FALSE(waitForReadable(-1, stackWakeFd(), 10)) << "a wake-up taken does not end the next wait";
}

TEST(StackLoopWait, ADatagramEndsTheWait) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len), 0);
  takeStackWake();
  EXPECT_FALSE(waitForReadable(sock, stackWakeFd(), 10));
  std::thread peer([&] {
    std::this_thread::sleep_for(20ms);
    const char datagram[] = "x";
    sendto(sock, datagram, 1, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
  });
  EXPECT_TRUE(waitForReadable(sock, stackWakeFd(), 60000));
  peer.join();
  close(sock);
}

// The gateway's own hooks with only the clock and the wait scripted: their
// work, countStallMs and process are the real ones. A DeviceCommunicationControl
// disable, with the process stalled 10 s into it for longer than it has
// left, ends at the resume, not its whole length later: a minute's after a
// stall of two minutes, an hour's after one of 2^32 ms and a second (a board
// suspended for 49.7 days), which countStallMs is handed whole.
TEST(StackLoopHooks, ACommunicationDisableEndsAtItsRealEndThroughAStall) {
  constexpr int64_t ms = 1'000'000;
  struct Case {
    const char* what;
    octet minutes;
    int64_t stallMs;
  };
  const Case cases[] = {
      {"a minute, a stall of two", 1, 120'000},
      {"an hour, a stall of 2^32 ms and a second", 60, (int64_t{1} << 32) + 1000 + longestStepMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Octets disable = {0x01, 0x04, 0x00, 0x05, 0x01, 0x11, 0x09, c.minutes, 0x19, 0x01};
    StackHarness stack;
    int64_t now = 1'000'000 * ms;
    int64_t stallNs = 0;
    MainLoopHooks hooks = stackLoopHooks();
    hooks.nowNanoseconds = [&] { return now; };
    hooks.waitMs = [&](int64_t wait) {
      now += wait * ms + stallNs;
      stallNs = 0;
    };
    MainLoop loop(hooks);
    auto runUntil = [&](int64_t until, const std::function<bool()>& done) {
      loop.runUntil([&] { return now >= until || done(); });
    };

    stack.receive(disable);
    runUntil(now + 1000 * ms, [] { return !commEnabled; });
    ASSERT_FALSE(commEnabled);
    runUntil(now + 10'000 * ms, [] { return false; });
    stallNs = c.stallMs * ms;
    const int64_t resumed = now + stallNs;
    runUntil(now + stallNs + 300'000 * ms, [] { return commEnabled; });
    EXPECT_TRUE(commEnabled);
    EXPECT_LE(now - resumed, 2000 * ms) << "enabled within 2 s of the resume";
  }
}

}  // namespace
