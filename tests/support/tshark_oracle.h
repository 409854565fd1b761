#pragma once

// Wireshark's BACnet dissector as an independent decoder of what the stack
// encodes: frames are written to a capture file with text2pcap and read back
// with tshark. Nothing is sent on any network.

#include <stdint.h>

#include <string>
#include <vector>

#include "support/octets.h"

namespace tshark_oracle {

bool available();  // tshark and text2pcap are installed

// A BACnet/IP frame (BVLC Original-Unicast-NPDU, an NPDU without addresses)
// carrying the ReadProperty ComplexACK for property `pid` of object `objid`
// with `values` between opening and closing tag 3.
Octets readPropertyAck(uint32_t objid, uint32_t pid, const Octets& values);

// A BACnet/IP frame carrying a ConfirmedEventNotification request with the
// given service data ([0] process identifier onwards).
Octets confirmedEventNotification(const Octets& serviceData);

// tshark's detailed text of the frames, as UDP datagrams to port 47808.
std::string dissect(const std::vector<Octets>& frames);

// What a dissection flags as broken: "Malformed" or an expert note.
bool flagsAnything(const std::string& dissection);

}  // namespace tshark_oracle
