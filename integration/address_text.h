#pragma once

#include <string>

#include "bacnet/stack/fr_source.h"

// A peer's address for a log line: a BACnet/IP MAC as address:port, any
// other as hex octets; a routed peer's network number and its address there
// follow ("network 5 address 0A").
std::string addressText(const frSource& s);
// The same from the parts, for an address kept apart from its record.
std::string addressText(const octet* mac, octet macLength, word network, const octet* routedMac, octet routedLength);
