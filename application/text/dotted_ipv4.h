#pragma once

#include <cstdint>
#include <string>

// Four decimal octets and nothing else, into `address` in network order;
// false for anything else. inet_addr would also take "10.1" or hexadecimal
// forms, and answers 255.255.255.255 for anything it cannot read.
bool parseDottedIPv4(const std::string& text, uint32_t& address);
