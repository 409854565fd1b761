// How much real time the BACnet stack's timers are handed when the main loop
// shares its core: the gateway's own loop hooks (stackLoopHooks: the
// monotonic clock, sched_yield, the wait on the stack's wake-up descriptor,
// frWork, frCountStallMs, frMain), over the socket-less stack of the tests, with
// the whole process pinned to one core beside N threads that spin on it.
// Prints the share of real time the stack's timers were handed and the gaps
// between the foreign-device registrations (a BBMD that acknowledges at
// once, time-to-live 10 s). A program printing figures, never a test.
//
//   stack_time_bench [--spinners N] [--idle] [--seconds S] [--cpu C]
//
// Busy (the default): 20 ReadProperty requests stay open to a device that
// never answers (APDU timeout 30 s, 10 retries), so the loop runs 5 ms
// cycles. --idle: none, 250 ms cycles. The core is the last one the process
// may run on unless --cpu names one.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "application/bacnet/stack_startup.h"
#include "application/main_loop.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
#include "integration/porting_hooks.h"
#include "support/stack_harness.h"

namespace {

constexpr uint32_t silentDevice = 100001;
constexpr int openRequests = 20;
constexpr uint16_t ttlSeconds = 10;
const Peer bbmd{"192.0.2.10", 47808};
const Peer silent{"198.51.100.11", 47808};

struct Options {
  int spinners = 0;
  bool idle = false;
  int seconds = 60;
  int cpu = -1;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (arg == "--spinners") o.spinners = value();
    else if (arg == "--idle") o.idle = true;
    else if (arg == "--seconds") o.seconds = value();
    else if (arg == "--cpu") o.cpu = value();
    else {
      std::fprintf(stderr, "usage: %s [--spinners N] [--idle] [--seconds S] [--cpu C]\n", argv[0]);
      std::exit(2);
    }
  }
  return o;
}

// Pins the calling thread (and the threads it starts later) to one core.
int pin(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  if (cpu < 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpu = c;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    std::perror("sched_setaffinity");
    std::exit(1);
  }
  return cpu;
}

// The BBMD: every registration is noted and acknowledged, the
// acknowledgement read by the next receive pass.
std::vector<int64_t> registrationsNs;
bool ackWaiting = false;
bipTransmitHookFn harnessTransmit = nullptr;

void transmit(const octet* frame, word len, dword ip, word port) {
  if (len > 1 && frame[1] == 0x05) {
    registrationsNs.push_back(monotonicNanoseconds());
    ackWaiting = true;
    return;
  }
  harnessTransmit(frame, len, ip, port);
}

long receive(octet* buf, dword size, dword* fromip, word* fromport) {
  if (!ackWaiting) return -1;
  ackWaiting = false;
  const octet ack[] = {0x81, 0x00, 0x00, 0x06, 0x00, 0x00};
  std::memcpy(buf, ack, std::min<dword>(size, sizeof ack));
  *fromip = inet_addr(bbmd.ip.c_str());
  *fromport = bbmd.port;
  return sizeof ack;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const int cpu = pin(options.cpu);

  StackHarness stack(StackHarness::Identity{
      .apduTimeoutMs = 30000, .apduRetries = 10, .bbmd = bbmd.ip, .bbmdTtl = ttlSeconds});
  harnessTransmit = bipTransmitHook;
  bipTransmitHook = transmit;
  bipReceiveHook = receive;
  if (!options.idle) {
    stack.bind(silentDevice, silent);
    StackWorkLock work;
    for (int i = 0; i < openRequests; ++i)
      if (stack.request(silentDevice, 12, {0x0C, 0x02, 0x01, 0x86, 0xA1, 0x19, 0x55}) < 0) {
        std::fprintf(stderr, "request %d not opened\n", i);
        return 1;
      }
  }

  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < options.spinners; ++i)
    spinners.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });

  int64_t handedMs = 0;
  int64_t cycles = 0;
  MainLoopHooks hooks = stackLoopHooks();
  const auto work = hooks.work;
  const auto countStallMs = hooks.countStallMs;
  hooks.work = [&](uint8_t ms) {
    handedMs += ms;
    work(ms);
  };
  hooks.countStallMs = [&](int64_t ms) {
    handedMs += ms;
    countStallMs(ms);
  };

  const int64_t begin = monotonicNanoseconds();
  const int64_t until = begin + options.seconds * 1'000'000'000LL;
  MainLoop loop(hooks);
  handedMs -= busyCycleMs;  // what the first cycle hands over is made up, not measured
  int64_t lastMs = 0;
  while (monotonicNanoseconds() < until) {
    lastMs = loop.runCycle();
    ++cycles;
  }
  // What the last cycle measured is handed over by the next one.
  handedMs += lastMs;
  const int64_t elapsedNs = monotonicNanoseconds() - begin;

  stop = true;
  for (std::thread& t : spinners) t.join();
  bipReceiveHook = nullptr;
  bipTransmitHook = harnessTransmit;

  double longestGap = 0;
  for (std::size_t i = 1; i < registrationsNs.size(); ++i)
    longestGap = std::max(longestGap, (registrationsNs[i] - registrationsNs[i - 1]) / 1e9);
  std::printf(
      "cpu %d, %d spinning, %s: %.1f s, %lld cycles (%.2f ms each), stack time kept %.2f %%, "
      "%zu registrations, longest gap %.2f s\n",
      cpu, options.spinners, options.idle ? "idle" : "busy", elapsedNs / 1e9, static_cast<long long>(cycles),
      elapsedNs / 1e6 / static_cast<double>(cycles), 100.0 * static_cast<double>(handedMs) * 1e6 / elapsedNs,
      registrationsNs.size(), longestGap);
  return 0;
}
