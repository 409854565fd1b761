#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mqtt_recorder.h"

// A publishing process for outage tests: the real cloud publisher, endpoint
// and MQTT client with one numbered device that has a fresh reading every
// 50 ms, on "v1/gateway/telemetry". Test binaries start it by running
// themselves with `outagePublisherVariable` set to the configuration:
//   uri, ca       the broker and its trust store
//   store         the MQTT client's persistence directory
//   handed        a file that gets the number of every reading the MQTT
//                 library accepted, one a line; it survives a SIGKILL
//   first         the first reading's number
//   retrySeconds  the shortest reconnect interval
inline constexpr const char* outagePublisherVariable = "VAZA_CLOUD_OUTAGE_PUBLISHER";
inline constexpr const char* outageTelemetryTopic = "v1/gateway/telemetry";

// Publishes until the process is killed.
[[noreturn]] void runOutagePublisher(const nlohmann::json& config);
// The body of a test binary's publisher test: publishes when the binary was
// started as a publisher, and otherwise skips, as only `startedBy` runs it.
void publishWhenStartedAsPublisher(const std::string& startedBy);
// The command that starts this test binary again with only `publisherTest`
// (e.g. "CloudOutageChild.Publish"); in a cross build it goes through the
// emulator, as the kernel cannot run the binary by itself.
std::vector<std::string> publisherCommand(const std::string& publisherTest);

std::set<long> handedNumbers(const std::string& path);
std::set<long> arrivedNumbers(const std::vector<std::string>& telemetryPayloads);
// The numbers of the readings among `messages`, anything with a topic and a
// payload.
template <typename Messages>
std::set<long> telemetryNumbers(const Messages& messages) {
  std::vector<std::string> payloads;
  for (const auto& m : messages)
    if (m.topic == outageTelemetryTopic) payloads.push_back(m.payload);
  return arrivedNumbers(payloads);
}
// The numbers handed over that have not arrived, in order.
std::vector<long> missingNumbers(const std::set<long>& handed, const std::set<long>& arrived);
