// The main loop's wait between stack passes: ended by a datagram on the
// socket or by another thread handing the stack a request, else it runs out.
#include "application/bacnet/stack_startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "integration/porting_hooks.h"
#include "integration/stack_wake.h"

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

}  // namespace
