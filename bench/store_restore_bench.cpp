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
//   store_restore_bench <template> <store> [sent (2000)] [queued (61500)] [variants (ours,shuffled,library)]
//
// The library variant takes many minutes at a full store: give it smaller
// counts.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "application/cloud/stored_publish_check.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "application/logging.h"
#include "support/tls_broker.h"

namespace {

const std::string serverUri = "ssl://127.0.0.1:1";
const std::string clientId = "BENCH";

double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void timed(const std::string& step, const std::function<void()>& work) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = cpuMs();
  work();
  const double cpu = cpuMs() - cpuStart;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf("%-34s wall %10.1f ms   cpu %10.1f ms\n", step.c_str(), wall, cpu);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <template> <store> [sent] [queued] [variants]\n", argv[0]);
    return 2;
  }
  const std::string templateDirectory = argv[1];
  const std::string directory = argv[2];
  const long sent = argc > 3 ? std::atol(argv[3]) : 2000;
  const long queued = argc > 4 ? std::atol(argv[4]) : 61500;
  const std::string variants = argc > 5 ? argv[5] : "ours,shuffled,library";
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
  std::stringstream list(variants);
  for (std::string variant; std::getline(list, variant, ',');) {
    std::filesystem::remove_all(directory);
    std::filesystem::copy(templateDirectory, directory, std::filesystem::copy_options::recursive);
    run(variant, directory);
  }
  std::filesystem::remove_all(directory);
  return 0;
}
