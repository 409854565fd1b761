/*
 * Classifies UTF-8 lead octets and rewrites a text so that each ill-formed sequence becomes one
 * U+FFFD: toValidUtf8 reads each sequence by utf8Lead's length and second-octet range, and
 * isValidUtf8 holds when that rewrite changes nothing.
 */
#include "application/text/utf8.h"

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

}  // namespace

Utf8Lead utf8Lead(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const Utf8Lead kind = utf8Lead(lead);
    if (kind.length == 1) {
      out.push_back(text[i++]);
      continue;
    }
    // Count how many octets of the sequence are well formed.
    size_t good = kind.length == 0 ? 0 : 1;
    while (good > 0 && good < static_cast<size_t>(kind.length) && i + good < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + good]);
      const bool fits = good == 1 ? (c >= kind.secondLow && c <= kind.secondHigh) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++good;
    }
    if (kind.length > 0 && good == static_cast<size_t>(kind.length)) {
      out.append(text.substr(i, good));
      i += good;
    } else {
      // E0 80 gives good 1, so one U+FFFD for E0; then 80, a lead of length 0, gives another; a
      // truncated E2 82 at the end gives good 2 and one U+FFFD for both.
      out.append(replacementCharacter);
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

bool isValidUtf8(std::string_view text) { return toValidUtf8(text) == text; }
