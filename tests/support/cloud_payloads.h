#pragma once

// What the sandbox's cloud broker received, read back per device serial
// number: telemetry payloads ({"<serial>": [{"ts": .., "values": {..}}]}) and
// attribute payloads ({"<serial>": {..}}).

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/sandbox.h"

// For each serial number, the "values" of telemetry entries or the attribute
// objects received on `topic`, merged (later values replace earlier ones).
std::map<std::string, nlohmann::json> receivedBySerial(const Sandbox& box, const std::string& topic);

// Every value of `key` that reached `topic` for `serial`, in arrival order.
std::vector<nlohmann::json> receivedValues(const Sandbox& box, const std::string& topic, const std::string& serial,
                                           const std::string& key);
