#pragma once

#include <string>

#include "bacnet/stack/fr_source.h"

// A peer's address for a log line: a BACnet/IP MAC as address:port, any
// other as hex octets; a routed peer's network number and its address there
// follow ("network 5 address 0A").
std::string addressText(const frSource& s);
