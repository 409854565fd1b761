/*
 * Converts dotted IPv4 text with inet_pton and rejects text holding a NUL octet, because c_str
 * would otherwise cut the text there.
 */
#include "application/text/dotted_ipv4.h"

#include <arpa/inet.h>

bool parseDottedIPv4(const std::string& text, uint32_t& address) {
  in_addr parsed{};
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = parsed.s_addr;
  return true;
}
