// The cost of making the cloud client on the worst store the gateway can
// leave, which is what a start and a renewal by the link watch pay: a
// program that prints figures, never a test. The store holds `sent`
// publishes sent and not acknowledged ("s-" files) and `queued` ones not yet
// sent ("c-" files). It is made once by the gateway's client itself: it
// connects to a TLS mosquitto with at most `sent` in flight, the broker is
// frozen, and every payload (100 octets) is handed over; the first `sent` go
// out and wait for an acknowledgement that never comes. The store is kept as
// a template and copied for each run; the client is then made on the copy
// with
//   library   the MQTT library's file persistence (a directory string), as
//             before MessageStore
//   ours      MessageStore (application/cloud/message_store.h), keys oldest
//             first
//   shuffled  MessageStore handing the library its keys in a random order
//             (as a folder listing would), to price the order
// and destroyed; both timed apart, wall and CPU of the whole process, and
// for ours its first publish (disconnected) between the two.
//
// With --bystander, a second client of the process publishes to a broker of
// its own all along (mqtt_bystander.h), as the gateway's people counters
// do: how long it stands still in each step, against a span of the same
// length at the end of a quiet wait of SECONDS (10) before the first. Its
// work then counts in the CPU of the process.
//
//   store_restore_bench [--bystander[=SECONDS]] <template> <store> [sent (2000)] [queued (61500)] [variants (ours,shuffled,library)]
//
// The library variant takes many minutes at a full store: give it smaller
// counts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "application/cloud/stored_publish_check.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "application/logging.h"
#include "process_cpu_time.h"
#include "mqtt_bystander.h"
#include "support/tls_broker.h"

namespace {

const std::string serverUri = "ssl://127.0.0.1:1";
const std::string clientId = "BENCH";

// With --bystander: the bystander, and its quiet span before the variant's
// first step.
struct Beside {
  MqttBystander* bystander = nullptr;
  MqttBystander::Clock::time_point quietStart, quietEnd;
};
Beside beside;

void printFigures(const std::string& span, const MqttBystander::Figures& figures) {
  std::printf("  bystander %-22s longest gap %8.1f ms   latency %8.1f ms   publish call %8.1f ms   %zu delivered\n",
              span.c_str(), figures.longestGapMs, figures.longestLatencyMs, figures.longestCallMs, figures.delivered);
}

// The bystander over a step, once what it published meanwhile is delivered
// (so that the next step starts on a bystander that runs normally), against
// a span of the same length at the end of the quiet one.
void reportBystander(MqttBystander::Clock::time_point start, MqttBystander::Clock::time_point end) {
  const bool settled = beside.bystander->settle(end, std::chrono::seconds(300));
  const auto before = std::max(beside.quietStart, beside.quietEnd - (end - start));
  char span[64];
  std::snprintf(span, sizeof span, "quiet, %.2f s before:", std::chrono::duration<double>(beside.quietEnd - before).count());
  printFigures(span, beside.bystander->over(before, beside.quietEnd, beside.quietEnd));
  printFigures("meanwhile:", beside.bystander->over(start, end));
  if (!settled) std::printf("  bystander: publishes still not delivered 300 s after the step\n");
}

void timed(const std::string& step, const std::function<void()>& work) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = processCpuMs();
  work();
  const double cpu = processCpuMs() - cpuStart;
  const auto wallEnd = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double, std::milli>(wallEnd - wallStart).count();
  std::printf("%-34s wall %10.1f ms   cpu %10.1f ms\n", step.c_str(), wall, cpu);
  if (beside.bystander) reportBystander(wallStart, wallEnd);
  std::fflush(stdout);
}

std::size_t filesIn(const std::string& folder, const char* prefix) {
  std::error_code error;
  std::size_t files = 0;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    files += entry->path().filename().string().starts_with(prefix) ? 1 : 0;
  return files;
}

// The gateway client's options (varlo_mqtt_client.cpp), for the variants
// that make the library's client directly.
mqtt::create_options gatewayCreateOptions() {
  mqtt::create_options options;
  options.set_send_while_disconnected(true, true);
  options.set_max_buffered_messages(VarloMQTTClient::maxBufferedMessages);
  options.set_delete_oldest_messages(true);
  options.set_restore_messages(true);
  options.set_persist_qos0(true);
  return options;
}

void makeTemplate(const std::string& directory, long sent, long queued) {
  TlsBroker broker;
  const std::string payload(100, 'x');
  const std::string folder = clientStoreFolder(directory, broker.uri(), clientId);
  {
    VarloMQTTClient client(broker.uri(), clientId, directory);
    mqtt::connect_options options;
    mqtt::ssl_options ssl;
    ssl.set_trust_store(broker.caFile());
    options.set_ssl(ssl);
    options.set_clean_session(false);
    options.set_max_inflight(static_cast<int>(sent));
    // Connected to the frozen broker until the store is made.
    options.set_keep_alive_interval(std::chrono::hours(1));
    client.connect(options)->wait();
    broker.freeze();
    for (long n = 0; n < sent + queued; ++n) {
      // Again and again: in runs beside the test suite the broker was found
      // running again, and acknowledged the whole store.
      if (n % 500 == 0) broker.freeze();
      client.publish("v1/gateway/telemetry", payload.data(), payload.size(), 1, true);
    }
    for (int tenths = 0; filesIn(folder, "s-") < static_cast<std::size_t>(sent); ++tenths) {
      if (tenths == 600) {
        std::fprintf(stderr, "%zu sent after a minute; was the broker frozen?\n", filesIn(folder, "s-"));
        std::exit(1);
      }
      usleep(100000);
    }
  }
  // Named for the address the runs use.
  std::filesystem::rename(folder, clientStoreFolder(directory, serverUri, clientId));
}

class ShuffledStore : public MessageStore {
 public:
  using MessageStore::MessageStore;
  mqtt::string_collection keys() const override {
    const mqtt::string_collection sorted = MessageStore::keys();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < sorted.size(); ++i) keys.push_back(sorted[i]);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
    return mqtt::string_collection(std::move(keys));
  }
};

void run(const std::string& variant, const std::string& directory) {
  if (variant == "ours") {
    std::unique_ptr<VarloMQTTClient> client;
    timed("make the client (ours)", [&] { client = std::make_unique<VarloMQTTClient>(serverUri, clientId, directory); });
    std::printf("  it counts %ld messages\n", client->undelivered());
    // The library looks for a free message id for it among those restored.
    const std::string payload(100, 'x');
    timed("its first publish (ours)",
          [&] { client->publish("v1/gateway/telemetry", payload.data(), payload.size(), 1, true); });
    timed("destroy it (ours)", [&] { client.reset(); });
  } else if (variant == "shuffled") {
    ShuffledStore store(directory);
    std::unique_ptr<mqtt::async_client> client;
    timed("make the client (ours, shuffled)", [&] {
      client = std::make_unique<mqtt::async_client>(serverUri, clientId, gatewayCreateOptions(), &store);
    });
    timed("destroy it (ours, shuffled)", [&] { client.reset(); });
  } else if (variant == "library") {
    std::unique_ptr<mqtt::async_client> client;
    timed("make the client (library)", [&] {
      client = std::make_unique<mqtt::async_client>(serverUri, clientId, gatewayCreateOptions(), directory);
    });
    timed("destroy it (library)", [&] { client.reset(); });
  } else {
    std::fprintf(stderr, "unknown variant %s\n", variant.c_str());
  }
}

// The variant after a quiet wait, the bystander reported at each step.
void runBeside(MqttBystander& bystander, std::chrono::seconds quiet, const std::string& variant,
               const std::string& directory) {
  beside.bystander = &bystander;
  beside.quietStart = MqttBystander::Clock::now();
  const double quietCpu = processCpuMs();
  std::this_thread::sleep_for(quiet);
  beside.quietEnd = MqttBystander::Clock::now();
  const double quietMs = std::chrono::duration<double, std::milli>(beside.quietEnd - beside.quietStart).count();
  std::printf("  bystander: CPU %.1f %% of one core while quiet\n", (processCpuMs() - quietCpu) / quietMs * 100);
  run(variant, directory);
  beside.bystander = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::optional<std::chrono::seconds> quiet;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bystander") {
      quiet = std::chrono::seconds(10);
    } else if (arg.starts_with("--bystander=") && std::atol(arg.c_str() + 12) > 0) {
      quiet = std::chrono::seconds(std::atol(arg.c_str() + 12));
    } else if (arg.starts_with("--")) {
      args.clear();
      break;
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s [--bystander[=SECONDS]] <template> <store> [sent] [queued] [variants]\n",
                 argv[0]);
    return 2;
  }
  const std::string templateDirectory = args[0];
  const std::string directory = args[1];
  const long sent = args.size() > 2 ? std::atol(args[2].c_str()) : 2000;
  const long queued = args.size() > 3 ? std::atol(args[3].c_str()) : 61500;
  const std::string variants = args.size() > 4 ? args[4] : "ours,shuffled,library";
  initLogging(emergency);
  const std::string templateFolder = clientStoreFolder(templateDirectory, serverUri, clientId);
  if (filesIn(templateFolder, "s-") != static_cast<std::size_t>(sent) ||
      filesIn(templateFolder, "c-") != static_cast<std::size_t>(queued)) {
    std::filesystem::remove_all(templateDirectory);
    std::filesystem::create_directories(templateDirectory);
    timed("make the template", [&] { makeTemplate(templateDirectory, sent, queued); });
  }
  std::printf("%zu sent, %zu queued in %s\n", filesIn(templateFolder, "s-"), filesIn(templateFolder, "c-"),
              templateFolder.c_str());
  // Started once the template is made, so that its broker is the only one
  // that runs normally.
  const std::unique_ptr<MqttBystander> bystander = quiet ? std::make_unique<MqttBystander>() : nullptr;
  std::stringstream list(variants);
  for (std::string variant; std::getline(list, variant, ',');) {
    std::filesystem::remove_all(directory);
    std::filesystem::copy(templateDirectory, directory, std::filesystem::copy_options::recursive);
    if (bystander)
      runBeside(*bystander, *quiet, variant, directory);
    else
      run(variant, directory);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
