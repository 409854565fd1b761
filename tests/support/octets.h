#pragma once

// Octets as the tests hold a datagram, an APDU or an encoded value, joined
// from parts and written as hex for the peers that read them so. Header only:
// the fuzz seed writers build with the codec alone.

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

using Octets = std::vector<uint8_t>;

// The parts one after the other.
inline Octets cat(std::initializer_list<Octets> parts) {
  Octets all;
  for (const Octets& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Two lowercase hex digits an octet, nothing between them.
inline std::string hex(const Octets& octets) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(octets.size() * 2);
  for (uint8_t o : octets) out += {digits[o >> 4], digits[o & 15]};
  return out;
}
