// A real stall of the gateway's process, longer than its COV subscriptions'
// lifetime. A child process runs the COV upkeep as the gateway does: the
// polling thread (BACnet2Cloud, cycles a second apart), the COV thread's tick
// at its period, and the main loop over a socket-less stack whose frames
// leave through the stack's transmit hook, over loopback UDP, to a device
// peer in this process; the peer acknowledges every SubscribeCOV and notes
// when it came. The child is stopped (SIGSTOP) for longer than the lifetime,
// so the device drops every subscription meanwhile, then continued.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/bacnet/bacnet2cloud.h"
#include "application/bacnet/stack_startup.h"
#include "application/main_loop.h"
#include "application/periodic_thread.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/client_fixtures.h"
#include "integration/cov_subscriptions.h"
#include "integration/stack_wake.h"
#include "support/bacnet_device_entry.h"
#include "support/loopback_port.h"
#include "support/remote_bacnet_device.h"
#include "support/sent_requests.h"
#include "support/stack_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fx = client_fixtures;

// Seconds asked for: the renewal is due 5 s before the end, 7 s after the
// SubscribeCOV.
constexpr int lifetime = 12;
constexpr auto stall = 15s;
constexpr std::size_t objectCount = 3;

int64_t millisecondsOf(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Device 1000 with three analog inputs on COV. Only their present values and
// status flags are configured, which come by COV while the subscriptions
// stand, so the polls read nothing the peer would have to answer.
nlohmann::json entry() {
  nlohmann::json objects = nlohmann::json::array();
  for (int i = 1; i <= static_cast<int>(objectCount); ++i)
    objects.push_back(objectRef("AI" + std::to_string(i), "analog-input", i, {85, 111}));
  return deviceEntry(std::to_string(fx::device), "BAC-1000", true, objects);
}

// The child's end of the wire: a UDP socket on loopback connected to the peer.
int wire = -1;

void toPeer(const octet* frame, word len, dword, word) { send(wire, frame, len, MSG_DONTWAIT); }

// What the peer sends arrives as from the device's bound address.
long fromDevice(octet* buf, dword size, dword* fromip, word* fromport) {
  const ssize_t n = recv(wire, buf, size, MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) return -1;
  *fromip = inet_addr(fx::at.ip.c_str());
  *fromport = fx::at.port;
  return n;
}

// The child: the upkeep as the gateway runs it, until `control` is closed.
// Returns the process's exit code.
int runUpkeep(uint16_t peerPort, int control) {
  wire = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in peer = loopbackAddress(peerPort);
  if (wire < 0 || connect(wire, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return 2;
  StackHarness stack;
  auto device = loadRemoteDevice(entry(), 60, lifetime);
  stack.bind(fx::device, fx::at);
  device->PSS = true;
  device->supportRPM = true;
  device->supportCOV = true;
  bipTransmitHook = toPeer;
  bipReceiveHook = fromDevice;
  prepareCOVSubscriptions();
  {
    // Polled once, in the first cycle, before the long stall.
    BACnet2Cloud polling({device.get()}, BACnet2Cloud::PollingOnly{1000ms}, [] { return uint64_t{86400}; });
    PeriodicThread covTicks;
    covTicks.startPeriodic("bacnet-cov", covTickPeriod, tickCOVSubscriptions);
    bool stop = false;
    MainLoopHooks hooks = stackLoopHooks();
    hooks.waitMs = [&](int64_t ms) {
      pollfd fds[] = {{wire, POLLIN, 0}, {stackWakeFd(), POLLIN, 0}, {control, POLLIN, 0}};
      if (poll(fds, 3, static_cast<int>(ms)) <= 0) return;
      if (fds[1].revents != 0) takeStackWake();
      stop = fds[2].revents != 0;
    };
    MainLoop(hooks).runUntil([&] { return stop; });
  }
  bipReceiveHook = nullptr;
  resetCOVSubscriptions();
  close(wire);
  return 0;
}

// The upkeep's process: started, stopped and continued here; reaped, killed
// first when it does not end on its own.
class UpkeepProcess {
 public:
  explicit UpkeepProcess(uint16_t peerPort) {
    int control[2];
    if (pipe2(control, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(control[1]);
      _exit(runUpkeep(peerPort, control[0]));
    }
    close(control[0]);
    m_control = control[1];
  }
  ~UpkeepProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_control >= 0) close(m_control);
  }
  UpkeepProcess(const UpkeepProcess&) = delete;
  UpkeepProcess& operator=(const UpkeepProcess&) = delete;

  bool started() const { return m_pid > 0; }
  // Returns once the process has stopped.
  void stop() {
    kill(m_pid, SIGSTOP);
    int status = 0;
    waitpid(m_pid, &status, WUNTRACED);
  }
  void resume() { kill(m_pid, SIGCONT); }
  // Asks it to end and reaps it: how it ended ("exit 0" when cleanly).
  std::string end() {
    close(m_control);
    m_control = -1;
    int status = 0;
    for (const auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (waitpid(m_pid, &status, WNOHANG) != m_pid) continue;
      m_pid = -1;
      if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
      return "signal " + std::to_string(WTERMSIG(status));
    }
    return "still running 30 s after it was asked to end";
  }

 private:
  pid_t m_pid = -1;
  int m_control = -1;
};

// The remote device: acknowledges every SubscribeCOV and notes when each
// arrived, by process identifier.
class DevicePeer {
 public:
  DevicePeer() {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~DevicePeer() { close(m_socket); }
  DevicePeer(const DevicePeer&) = delete;
  DevicePeer& operator=(const DevicePeer&) = delete;

  uint16_t port() const { return m_port; }
  // Answers what arrives for `duration`, or until `done` holds.
  void serve(Clock::duration duration, const std::function<bool()>& done = [] { return false; }) {
    for (const auto until = Clock::now() + duration; !done();) {
      const auto left = millisecondsOf(until - Clock::now());
      if (left <= 0) return;
      pollfd fd{m_socket, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) > 0) receive();
    }
  }
  // The SubscribeCOV of each process identifier, in the order they came.
  std::map<uint32_t, std::vector<Clock::time_point>> subscriptions;

 private:
  void receive() {
    Octets datagram(1500);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    const auto at = Clock::now();
    if (n < 4) return;
    datagram.resize(static_cast<std::size_t>(n));
    for (const SentRequest& r : sentRequests({SentFrame{datagram, "", 0}}, frServiceSubscribeCov)) {
      subscriptions[r.processId].push_back(at);
      const Octets ack = bvlc(0x0A, fx::npdu({0x20, r.invokeId, frServiceSubscribeCov}));
      sendto(m_socket, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
    }
  }

  int m_socket = -1;
  uint16_t m_port = 0;
};

// The first SubscribeCOV of each subscription at or after `from`; nothing
// for one that has none.
std::map<uint32_t, std::optional<Clock::time_point>> firstFrom(const DevicePeer& peer, Clock::time_point from) {
  std::map<uint32_t, std::optional<Clock::time_point>> first;
  for (const auto& [pid, times] : peer.subscriptions) {
    first[pid];
    for (Clock::time_point at : times)
      if (at >= from) {
        first[pid] = at;
        break;
      }
  }
  return first;
}

TEST(COVUpkeepStall, EverySubscriptionDueIsRenewedWithinTwoSecondsOfTheResume) {
  DevicePeer peer;
  ASSERT_NE(peer.port(), 0);
  UpkeepProcess upkeep(peer.port());
  ASSERT_TRUE(upkeep.started());

  peer.serve(10s, [&] { return peer.subscriptions.size() == objectCount; });
  ASSERT_EQ(peer.subscriptions.size(), objectCount) << "the first subscriptions";
  peer.serve(500ms);  // their acknowledgements handled
  Clock::time_point lastBefore{};
  for (const auto& [pid, times] : peer.subscriptions) lastBefore = std::max(lastBefore, times.back());

  upkeep.stop();
  peer.serve(stall);
  const Clock::time_point resume = Clock::now();
  upkeep.resume();
  auto allRenewed = [&] {
    for (const auto& [pid, at] : firstFrom(peer, resume))
      if (!at) return false;
    return true;
  };
  // Long enough to see how late a renewal counted in ticks comes.
  peer.serve(std::chrono::seconds(lifetime), allRenewed);
  EXPECT_EQ(upkeep.end(), "exit 0") << "the upkeep's process";

  const int64_t lapsedAt = millisecondsOf(lastBefore + std::chrono::seconds(lifetime) - resume);
  for (const auto& [pid, renewed] : firstFrom(peer, resume)) {
    ASSERT_TRUE(renewed.has_value()) << "subscription " << pid << " not renewed within " << lifetime
                                     << " s of the resume; it lapsed at the device " << -lapsedAt
                                     << " ms before the resume";
    EXPECT_LE(millisecondsOf(*renewed - resume), 2000)
        << "subscription " << pid << ": lapsed at the device " << -lapsedAt << " ms before the resume, renewed "
        << millisecondsOf(*renewed - resume) << " ms after it";
  }
}

}  // namespace
