// The BACnet client's per-cycle work on a site of N devices of 20 objects,
// every second device on COV ("lifetime" 120, "pollrate" 10), over the
// socket-less stack of the tests (requests are captured, answers fed through
// the receive seam), with the polling loop and the read synchronizer built
// without threads. What a cycle costs the client, apart from the stack:
//
//   BM_COVUpkeep            BACnet2Cloud::HandleCOV over every COV device,
//                           every subscription standing (none due: the
//                           cycle's walk, no request sent)
//   BM_SubscriptionLookups  covSubscriptionStands for every object of the
//                           COV devices due in one cycle (a tenth of them),
//                           as readByCOV asks it when a device is polled
//   BM_ApplyBatch           BACnetReadSynchronizer::applyResults of one
//                           gathering period's batch: the answers to the
//                           ReadPropertyMultiple of the devices due in one
//                           cycle (a tenth of them) and the COV
//                           notifications of 200 ms (every COV value
//                           changing every 10 s)
//
// each at 250, 500 and 1,000 devices: work that grows with the devices keeps
// a ratio of 4 from 250 to 1,000, work that grows with their square 16.
//
// `client_cycle_bench --cycles DEVICES N` runs N such cycles once, for
// instruction counts under callgrind; `--memory DEVICES` prints the heap in
// use and the resident memory as the site is built and read for a minute;
// `--stall DEVICES SECONDS` what a stall of the process leaves the polling
// loop to renew (bench/README.md).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/bacnet/bacnet2cloud.h"
#include "application/bacnet/read_synchronizer.h"
#include "application/device/bacnet/bacnet_device_loader.h"
#include "application/logging.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/cov_subscriptions.h"
#include "support/bacnet_device_entry.h"
#include "support/bacnet_encoding.h"
#include "support/scripted_cov_clock.h"
#include "support/sent_requests.h"
#include "support/stack_harness.h"

namespace {

using nlohmann::json;
using Clock = BACnetReadSynchronizer::Clock;

constexpr uint32_t firstInstance = 100000;
constexpr uint64_t pollRate = 10;
constexpr uint64_t covLifetime = 120;
// Every COV value changes once in this many gathering periods (10 s / 200 ms).
constexpr std::size_t periodsPerChange = 50;

// The objects of every device, as bench/bacnet_site.sh configures them.
json siteObjects() {
  struct Kind {
    const char* type;
    int count;
    std::vector<int> properties;
  };
  const Kind kinds[] = {{"analog-input", 8, {85, 111, 117}}, {"analog-value", 4, {85, 111, 117}},
                        {"binary-input", 2, {85, 111}},      {"binary-value", 2, {85, 111}},
                        {"multi-state-input", 2, {85, 111}}, {"multi-state-value", 2, {85, 111}}};
  json objects = json::array();
  for (const Kind& kind : kinds)
    for (int i = 1; i <= kind.count; ++i)
      objects.push_back(objectRef(std::string(kind.type) + "-" + std::to_string(i), kind.type, i, kind.properties));
  return objects;
}

// Eight devices to an address, each on a port of its own.
Peer peerOf(std::size_t device) {
  return Peer{"198.51.100." + std::to_string(10 + device / 8), static_cast<uint16_t>(47808 + device % 8)};
}

template <typename F>
Octets encoded(F encode) {
  Octets out(16);
  out.resize(static_cast<std::size_t>(encode(out.data()) - out.data()));
  return out;
}

// A value of the property, different at every `turn`: Present_Value as the
// object type holds it, Status_Flags normal, Units degrees Celsius.
Octets valueOf(uint32_t objectIdentifier, uint32_t property, std::size_t turn) {
  if (property == frPropStatusFlags) return {0x82, 0x04, 0x00};
  if (property != frPropPresentValue) return encoded([](octet* p) { return eENUM(p, 62); });
  switch (objectIdentifier >> 22) {
    case 0:
    case 2:
      return encoded([&](octet* p) { return eREAL(p, 20.0f + static_cast<float>(turn % 100)); });
    case 3:
    case 5:
      return encoded([&](octet* p) { return eENUM(p, static_cast<dword>(turn % 2)); });
    default:
      return encoded([&](octet* p) { return eUINT(p, static_cast<dword>(1 + turn % 3)); });
  }
}

// The ReadPropertyMultiple-ACK to a captured request.
Octets readPropertyMultipleAck(const SentRequest& request, std::size_t turn) {
  Octets apdu = {0x30, request.invokeId, frServiceReadPropertyMultiple};
  std::size_t i = 0;
  while (i < request.reads.size()) {
    const uint32_t object = request.reads[i].first;
    apdu = cat({apdu, contextObject(0, object), {0x1E}});
    for (; i < request.reads.size() && request.reads[i].first == object; ++i) {
      const uint32_t property = request.reads[i].second;
      apdu = cat({apdu, contextUnsigned(2, property), {0x4E}, valueOf(object, property, turn), {0x4F}});
    }
    apdu.push_back(0x1F);
  }
  return cat({{0x01, 0x00}, apdu});
}

// One subscription of the site, as its SubscribeCOV went out.
struct Subscription {
  std::size_t device;  // index in the site
  uint32_t processId;
  uint32_t object;
};

Octets covNotification(const Subscription& s, uint32_t deviceInstance, std::size_t turn) {
  const Octets values = cat({contextUnsigned(0, frPropPresentValue), {0x2E},
                             valueOf(s.object, frPropPresentValue, turn), {0x2F},
                             contextUnsigned(0, frPropStatusFlags), {0x2E},
                             valueOf(s.object, frPropStatusFlags, turn), {0x2F}});
  return cat({{0x01, 0x00, 0x10, 0x02}, contextUnsigned(0, s.processId),
              contextObject(1, frObjectId(8, deviceInstance)), contextObject(2, s.object), contextUnsigned(3, 100),
              {0x4E}, values, {0x4F}});
}

// The site: N devices loaded from their JSON entries, bound in the stack,
// their services known, and every object of the COV devices subscribed (the
// polling loop's own cycles send the SubscribeCOV, each acknowledged). All
// this program assumes of the client's internals is in this class.
class Site {
 public:
  explicit Site(std::size_t count) {
    json entries = json::array();
    for (std::size_t i = 0; i < count; ++i)
      entries.push_back(
          deviceEntry(std::to_string(firstInstance + i), "BAC-" + std::to_string(i), i % 2 == 1, siteObjects()));
    loadBACnetDevices(entries, 60, covLifetime, devices);
    for (std::size_t i = 0; i < count; ++i) {
      bacnetDevice* device = devices[i];
      stack.bind(device->instance, peerOf(i));
      // As once the answer to the read of Protocol_Services_Supported is applied.
      device->PSS = true;
      device->supportRPM = true;
      device->supportCOV = true;
      // Counted from 1 and asked a rate it never reaches, the loop's own
      // cycles send no ReadPropertyMultiple: the benchmark sends them.
      device->poll = 1;
    }
    loop = std::make_unique<BACnet2Cloud>(devices, BACnet2Cloud::NoThreads{}, [] { return ~uint64_t{0}; });
    sync = std::make_unique<BACnetReadSynchronizer>(devices, BACnetReadSynchronizer::NoThreads{});
    for (bacnetDevice* device : devices)
      if (device->COVEnabled) covDevices.push_back(device);
    subscribeAll();
  }
  ~Site() {
    sync.reset();
    loop.reset();
    for (bacnetDevice* device : devices) delete device;
    resetCOVSubscriptions();
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  std::size_t size() const { return devices.size(); }

  void covUpkeep() {
    std::lock_guard<std::mutex> guard(covLock);
    for (bacnetDevice* device : covDevices) loop->HandleCOV(device);
  }

  // The look-ups of the COV devices due in cycle `cycle` (of all devices
  // with `every` 1); how many subscriptions stand.
  std::size_t subscriptionLookups(std::size_t cycle, std::size_t every = pollRate) {
    std::size_t standing = 0;
    for (std::size_t i = cycle % every; i < devices.size(); i += every) {
      const bacnetDevice* device = devices[i];
      if (!device->COVEnabled) continue;
      for (const auto& [name, object] : device->mObjRef)
        standing += covSubscriptionStands(device->instance, object->objectIdentifier()) ? 1 : 0;
    }
    return standing;
  }

  // The batch of cycle `cycle`: the devices due in it polled and answered,
  // and the notifications of one gathering period received.
  std::vector<objectPropertyValStruct> batch(std::size_t cycle) {
    for (std::size_t i = cycle % pollRate; i < devices.size(); i += pollRate) loop->pollNow(devices[i]);
    for (const SentFrame& frame : std::exchange(stack.sent, {}))
      for (const SentRequest& request : sentRequests({frame}, frServiceReadPropertyMultiple)) {
        stack.receive(readPropertyMultipleAck(request, cycle), Peer{frame.ip, frame.port});
        stack.cycle();
      }
    const std::size_t notifications = subscriptions.size() / periodsPerChange;
    for (std::size_t n = 0; n < notifications; ++n) {
      const Subscription& s = subscriptions[(cycle * notifications + n) % subscriptions.size()];
      stack.receive(covNotification(s, devices[s.device]->instance, cycle), peerOf(s.device));
      stack.cycle();
    }
    return stack.results();
  }

  void apply(const std::vector<objectPropertyValStruct>& results, std::size_t cycle) {
    sync->applyResults(results, Clock::time_point{} + std::chrono::seconds(cycle));
  }

  // What the cloud publisher takes in a pass.
  void publishPass() {
    for (const bacnetDevice* device : devices) {
      device->TakeTelemetry();
      device->GetAttributeData();
    }
  }

  // One cycle of the polling loop, each SubscribeCOV it sent acknowledged;
  // how many it sent.
  std::size_t acknowledgedCycle() { return acknowledgeSubscriptions(false); }
  // Subscriptions that do not stand (due for renewal).
  std::size_t due() const {
    std::lock_guard<std::mutex> guard(covLock);
    std::size_t count = 0;
    for (const auto& [pid, subscription] : covSubscripts) count += subscription.stands ? 0 : 1;
    return count;
  }

  // Whether every answer was applied: no device still holds the record of a
  // request.
  bool everyAnswerApplied() const {
    for (const bacnetDevice* device : devices)
      for (const auto& [key, record] : device->GetInvokeRecords())
        if (key < firstProcessID) return false;
    return true;
  }
  // Present_Values stored so far.
  std::size_t valuesStored() const {
    std::size_t stored = 0;
    for (const bacnetDevice* device : devices)
      for (const auto& [name, object] : device->mObjRef)
        for (const auto& property : object->propertyRef)
          if (property->propertyID == frPropPresentValue &&
              !std::holds_alternative<std::monostate>(property->value))
            ++stored;
    return stored;
  }

 private:
  // A cycle, its SubscribeCOV acknowledged and, with `record`, noted among
  // the site's subscriptions; how many it sent.
  std::size_t acknowledgeSubscriptions(bool record) {
    loop->pollCycle();
    std::size_t sent = 0;
    for (const SentFrame& frame : std::exchange(stack.sent, {}))
      for (const SentRequest& request : sentRequests({frame}, frServiceSubscribeCov)) {
        ++sent;
        if (record) subscriptions.push_back({byPeer.at({frame.ip, frame.port}), request.processId, request.object});
        stack.receive({0x01, 0x00, 0x20, request.invokeId, frServiceSubscribeCov}, Peer{frame.ip, frame.port});
        stack.cycle();
      }
    stack.results();
    return sent;
  }

  void subscribeAll() {
    for (std::size_t i = 0; i < devices.size(); ++i) byPeer[{peerOf(i).ip, peerOf(i).port}] = i;
    while (acknowledgeSubscriptions(true) > 0) {
    }
    const std::size_t expected = devices.size() / 2 * siteObjects().size();
    if (subscriptions.size() != expected || subscriptionLookups(0, 1) != expected) {
      std::cerr << "the site holds " << subscriptions.size() << " subscriptions, not " << expected << "\n";
      std::exit(1);
    }
  }

  StackHarness stack;
  std::vector<bacnetDevice*> devices;
  std::vector<bacnetDevice*> covDevices;
  std::vector<Subscription> subscriptions;
  std::map<std::pair<std::string, uint16_t>, std::size_t> byPeer;
  std::unique_ptr<BACnet2Cloud> loop;
  std::unique_ptr<BACnetReadSynchronizer> sync;
};

// The stack is global: one site at a time, kept across the runs of a size.
Site& site(std::size_t devices) {
  static std::unique_ptr<Site> current;
  if (!current || current->size() != devices) {
    current.reset();
    current = std::make_unique<Site>(devices);
  }
  return *current;
}

// The measured steps, apart from the set-up, each named for callgrind's
// --toggle-collect.
__attribute__((noinline)) void measuredCOVUpkeep(Site& s) { s.covUpkeep(); }
__attribute__((noinline)) std::size_t measuredSubscriptionLookups(Site& s, std::size_t cycle) {
  return s.subscriptionLookups(cycle);
}
__attribute__((noinline)) void measuredBatchApplication(Site& s, const std::vector<objectPropertyValStruct>& batch,
                                                        std::size_t cycle) {
  s.apply(batch, cycle);
}

void BM_COVUpkeep(benchmark::State& state) {
  Site& s = site(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) measuredCOVUpkeep(s);
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
  state.SetLabel("COV devices a second");
}

void BM_SubscriptionLookups(benchmark::State& state) {
  Site& s = site(static_cast<std::size_t>(state.range(0)));
  std::size_t cycle = 0;
  for (auto _ : state) benchmark::DoNotOptimize(measuredSubscriptionLookups(s, cycle++));
  state.SetItemsProcessed(state.iterations() * state.range(0) / 2 / static_cast<int64_t>(pollRate) * 20);
  state.SetLabel("look-ups a second");
}

void BM_ApplyBatch(benchmark::State& state) {
  Site& s = site(static_cast<std::size_t>(state.range(0)));
  std::size_t cycle = 0;
  std::size_t results = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<objectPropertyValStruct> batch = s.batch(cycle);
    results += batch.size();
    state.ResumeTiming();
    measuredBatchApplication(s, batch, cycle++);
  }
  state.SetItemsProcessed(static_cast<int64_t>(results));
  state.SetLabel("results a second");
}

// `--cycles DEVICES N`: the site, then N cycles of the three steps.
int runCycles(std::size_t devices, std::size_t cycles) {
  Site& s = site(devices);
  std::size_t results = 0;
  for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
    measuredCOVUpkeep(s);
    measuredSubscriptionLookups(s, cycle);
    const std::vector<objectPropertyValStruct> batch = s.batch(cycle);
    results += batch.size();
    measuredBatchApplication(s, batch, cycle);
  }
  std::cout << devices << " devices, " << cycles << " cycles: " << results << " results applied, "
            << s.valuesStored() << " present values stored\n";
  if (s.everyAnswerApplied()) return 0;
  std::cerr << "answers left unapplied\n";
  return 1;
}

// `--stall DEVICES SECONDS`: the site, then a stall of the process that long
// on the clock of the renewal deadlines; from the first tick after it, the
// one-second cycles of the polling loop (a tick before each), every
// SubscribeCOV acknowledged, until every subscription stands again. Prints
// how many fell due, the cycles the renewals took, the most sent in one
// cycle, and the mean and longest time of a cycle (the acknowledgements'
// handling included) on this machine.
int measureStall(std::size_t devices, std::size_t seconds) {
  using std::chrono::steady_clock;
  ScriptedCOVClock clock;
  Site& s = site(devices);
  clock.advance(std::chrono::seconds(seconds));
  tickCOVSubscriptions();
  const std::size_t due = s.due();
  std::size_t cycles = 0;
  std::size_t most = 0;
  steady_clock::duration total{};
  steady_clock::duration longest{};
  while (s.due() > 0 && cycles < 100000) {
    const auto start = steady_clock::now();
    most = std::max(most, s.acknowledgedCycle());
    const auto took = steady_clock::now() - start;
    total += took;
    longest = std::max(longest, took);
    ++cycles;
    clock.advance(std::chrono::seconds(1));
    tickCOVSubscriptions();
  }
  auto us = [](steady_clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  std::cout << devices << " devices, a stall of " << seconds << " s: " << due << " renewals due at the resume, "
            << "all renewed in " << cycles << " cycles (s), at most " << most << " in one; a cycle "
            << us(total) / static_cast<int64_t>(std::max<std::size_t>(cycles, 1)) << " us on average, "
            << us(longest) << " us at most\n";
  return s.due() == 0 ? 0 : 1;
}

// Heap in use (malloc's count) and VmRSS, in KiB.
void printMemory(const char* when) {
  const struct mallinfo2 heap = mallinfo2();
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string rss;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
  std::cout << when << ": heap in use " << (heap.uordblks + heap.hblkhd) / 1024 << " KiB, VmRSS" << rss << "\n";
}

// `--memory DEVICES`: the site built, then a minute of cycles (every COV
// value notified once, every device polled six times) with a publisher pass
// every 10 cycles, as the gateway's cloud side takes the values.
int measureMemory(std::size_t devices) {
  printMemory("start");
  Site& s = site(devices);
  printMemory("site loaded, bound and subscribed");
  for (std::size_t cycle = 0; cycle < 60; ++cycle) {
    s.apply(s.batch(cycle), cycle);
    if (cycle % pollRate == pollRate - 1) s.publishPass();
  }
  std::cout << s.valuesStored() << " present values stored\n";
  printMemory("after a minute of cycles");
  // Without destructors: a heap profiler (heaptrack) then reports what the
  // site holds as not freed, by the place that allocated it.
  std::cout << std::flush;
  std::_Exit(0);
}

}  // namespace

// At the gateway's default log level (notice): routine lines are not written.
int main(int argc, char** argv) {
  initLogging(notice);
  if (argc == 4 && std::strcmp(argv[1], "--cycles") == 0)
    return runCycles(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "--memory") == 0) return measureMemory(std::strtoul(argv[2], nullptr, 10));
  if (argc == 4 && std::strcmp(argv[1], "--stall") == 0)
    return measureStall(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
  // By size, so that each site is built once.
  for (int devices : {250, 500, 1000}) {
    benchmark::RegisterBenchmark("BM_COVUpkeep", BM_COVUpkeep)->Arg(devices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SubscriptionLookups", BM_SubscriptionLookups)
        ->Arg(devices)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ApplyBatch", BM_ApplyBatch)->Arg(devices)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
