// The start-up cost of removing stored publishes on refused topics
// (application/cloud/stored_publish_check.h) from a full MQTT store: a
// program that prints figures, never a test. The store is made once by the
// MQTT library itself (the gateway's client, its broker away): M telemetry
// payloads of P octets, one of them, in the middle, on the empty topic, as a
// build before the topic check left it. Then, each timed apart:
//   check    the first examination (reads every message file's head, removes
//            the one on the empty topic), then the examination of a clean
//            store, as at every later start
//   restore  the MQTT library's own creation of the client on that store,
//            which reads every file whole: what start-up costs without the
//            check
//
//   stored_publish_check_bench <template> <store> [messages (63500)] [payload octets (600)]
//
// The library takes minutes to fill a store (each publish while disconnected
// costs more the more it holds), so the store it made is kept in <template>
// and copied to <store> for each run; a template of another size is made
// afresh. Run with both directories on the disk to be measured; under a CPU
// quota, e.g.
//   systemd-run --scope -p CPUQuota=20% build-release/bench/stored_publish_check_bench /var/tmp/t /var/tmp/s
// Prints wall and CPU time of each step in milliseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "application/cloud/stored_publish_check.h"
#include "application/cloud/varlo_mqtt_client.h"
#include "application/logging.h"
#include "process_cpu_time.h"

namespace {

const std::string serverUri = "ssl://127.0.0.1:1";
const std::string clientId = "BENCH";

void timed(const char* step, const std::function<void()>& work) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = processCpuMs();
  work();
  const double cpu = processCpuMs() - cpuStart;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
  std::printf("%-24s wall %9.1f ms   cpu %9.1f ms\n", step, wall, cpu);
  std::fflush(stdout);
}

void makeStore(const std::string& directory, long messages, std::size_t payloadOctets) {
  VarloMQTTClient client(serverUri, clientId, directory);
  const std::string payload(payloadOctets, 'x');
  for (long n = 0; n < messages; ++n)
    client.publish(n == messages / 2 ? "" : "v1/gateway/telemetry", payload.data(), payload.size(), 1, true);
}

std::size_t filesIn(const std::string& folder) {
  std::error_code error;
  std::size_t files = 0;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    ++files;
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <template> <store> [messages] [payload octets]\n", argv[0]);
    return 2;
  }
  const std::string templateDirectory = argv[1];
  const std::string directory = argv[2];
  const long messages = argc > 3 ? std::atol(argv[3]) : 63500;
  const std::size_t payloadOctets = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 600;
  initLogging(emergency);
  const std::string templateFolder = clientStoreFolder(templateDirectory, serverUri, clientId);
  if (filesIn(templateFolder) != static_cast<std::size_t>(messages)) {
    std::filesystem::remove_all(templateDirectory);
    std::filesystem::create_directories(templateDirectory);
    timed("make template (library)", [&] { makeStore(templateDirectory, messages, payloadOctets); });
  }
  std::filesystem::remove_all(directory);
  std::filesystem::copy(templateDirectory, directory, std::filesystem::copy_options::recursive);
  const std::string folder = clientStoreFolder(directory, serverUri, clientId);
  std::printf("%zu message files in %s\n", filesIn(folder), folder.c_str());
  std::size_t dropped = 0;
  timed("check, first start", [&] { dropped = dropUnpublishableStoredMessages(directory, serverUri, clientId); });
  std::printf("dropped %zu\n", dropped);
  timed("check, later start", [&] { dropped = dropUnpublishableStoredMessages(directory, serverUri, clientId); });
  timed("restore (library)", [&] { VarloMQTTClient client(serverUri, clientId, directory); });
  std::filesystem::remove_all(directory);
  return 0;
}
