// The stack's receive path without the main loop's wait: datagrams
// handed to the BACnet/IP receive seam, then frMain moves each through the
// network layer and the dispatcher. Replies are captured, never sent.
#include <benchmark/benchmark.h>

#include "application/logging.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
#include "support/stack_harness.h"

namespace {

// One datagram per frWork/frMain cycle: the cost of each on its own (the
// gateway's passes take up to bipPassBudget at a time).
void runStream(benchmark::State& state, const Octets& datagram) {
  StackHarness stack;
  const dword from = inet_addr("198.51.100.7");
  for (auto _ : state) {
    bipHandleDatagram(datagram.data(), static_cast<dword>(datagram.size()), from, 47808);
    frWork(0);
    frMain();
    stack.sent.clear();
    stack.iams.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

// A Who-Is for another instance range: parsed and dropped without a reply.
void BM_WhoIsOutOfRange(benchmark::State& state) {
  runStream(state, bvlc(0x0B, {0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF, 0x10, 0x08, 0x09, 0x01, 0x19, 0x02}));
}

// A Who-Is answered with an I-Am.
void BM_WhoIsAnswered(benchmark::State& state) { runStream(state, bvlc(0x0B, {0x01, 0x00, 0x10, 0x08})); }

// An I-Am of a device nobody asked for, told to the application.
void BM_IAmReceived(benchmark::State& state) {
  Octets npdu = iAm(1000);
  runStream(state, bvlc(0x0B, npdu));
}

// A confirmed request rejected (unrecognized service).
void BM_RejectedRequest(benchmark::State& state) {
  runStream(state, bvlc(0x0A, {0x01, 0x04, 0x00, 0x05, 0x01, 0x1C}));
}

}  // namespace

BENCHMARK(BM_WhoIsOutOfRange);
BENCHMARK(BM_WhoIsAnswered);
BENCHMARK(BM_IAmReceived);
BENCHMARK(BM_RejectedRequest);
// At the gateway's default log level (notice): routine lines are not built.
int main(int argc, char** argv) {
  initLogging(notice);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
