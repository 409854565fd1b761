/*
 * Turns an address into text: a six-octet MAC becomes a dotted quad with a port, any other length
 * becomes hex, and a nonzero network appends the network number and the routed address in hex.
 */
#include "integration/address_text.h"

#include <cstdio>

namespace {

constexpr octet bipMacLength = 6;

std::string hex(const octet* p, octet n) {
  std::string out;
  char two[3];
  // At most eight octets are written, whatever n says.
  for (octet i = 0; i < n && i < 8; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    out += two;
  }
  return out;
}

}  // namespace

std::string addressText(const octet* mac, octet macLength, word network, const octet* routedMac, octet routedLength) {
  std::string text;
  // The port is the last two octets, high first: octets BA C0 give 47808.
  if (macLength == bipMacLength)
    text = std::to_string(mac[0]) + "." + std::to_string(mac[1]) + "." + std::to_string(mac[2]) + "." +
           std::to_string(mac[3]) + ":" + std::to_string(mac[4] << 8 | mac[5]);
  else
    text = hex(mac, macLength);
  if (network) text += " network " + std::to_string(network) + " address " + hex(routedMac, routedLength);
  return text;
}

std::string addressText(const frSource& s) { return addressText(s.sadr, s.slen, s.snet, s.sradr, s.srlen); }
