#pragma once

// Wireshark's BACnet dissector as an independent decoder of what the stack
// encodes: frames (support/bacnet_frames.h builds them around values) are
// written to a capture file with text2pcap and read back with tshark.
// Nothing is sent on any network.

#include <stdint.h>

#include <string>
#include <vector>

#include "support/octets.h"

namespace tshark_oracle {

bool available();  // tshark and text2pcap are installed

// tshark's detailed text of the frames, as UDP datagrams to port 47808.
std::string dissect(const std::vector<Octets>& frames);

// What a dissection flags as broken: "Malformed" or an expert note.
bool flagsAnything(const std::string& dissection);

}  // namespace tshark_oracle
