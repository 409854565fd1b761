#pragma once

// @bacnet-js/client as an independent decoder of what the stack encodes:
// tests/bacnet_peer/decode.js decodes service data offline (it opens no
// socket), so it runs in the machine's own namespace.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bacnet_frames.h"

// node and the pinned package are installed.
bool peerDecoderAvailable();

// The library's decoding of each service data, in order: `kind` "rp" for
// ReadProperty-ACK service data, "event" for event notification parameters.
// An entry is {"undecoded": true} where the library gave up.
std::vector<nlohmann::json> peerDecode(const std::string& kind, const std::vector<Octets>& data);

using bacnet_frames::readPropertyAckData;
