#include "integration/address_text.h"

#include <cstdio>

namespace {

constexpr octet bipMacLength = 6;

std::string hex(const octet* p, octet n) {
  std::string out;
  char two[3];
  for (octet i = 0; i < n && i < 8; ++i) {
    std::snprintf(two, sizeof two, "%02X", p[i]);
    out += two;
  }
  return out;
}

}  // namespace

std::string addressText(const frSource& s) {
  std::string text;
  if (s.slen == bipMacLength)
    text = std::to_string(s.sadr[0]) + "." + std::to_string(s.sadr[1]) + "." + std::to_string(s.sadr[2]) + "." +
           std::to_string(s.sadr[3]) + ":" + std::to_string(s.sadr[4] << 8 | s.sadr[5]);
  else
    text = hex(s.sadr, s.slen);
  if (s.snet) text += " network " + std::to_string(s.snet) + " address " + hex(s.sradr, s.srlen);
  return text;
}
