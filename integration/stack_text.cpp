/*
 * Decodes a stack character string into UTF-8 according to its charset. Each set goes through
 * units, which builds big-endian code units of the set's width, stops at a zero unit and passes
 * each unit to a per-set callback. That callback appends UTF-8 through appendUtf8. Sets without
 * tables keep ASCII and turn everything else into U+FFFD.
 */
#include "integration/stack_text.h"

#include <string_view>

#include "application/text/utf8.h"

namespace {

constexpr char32_t replacement = 0xFFFD;

// This is standard UTF-8 encoding by range: U+00E9 gives 0xC3 0xA9, and U+1F600 takes four octets.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Big-endian code units of `width` octets; a trailing part of a unit is
// replaced, NUL ends the text.
template <typename OnUnit>
std::string units(std::string_view text, size_t width, OnUnit onUnit) {
  std::string out;
  size_t i = 0;
  for (; i + width <= text.size(); i += width) {
    char32_t unit = 0;
    // Octets 0x00 0x41 at width 2 give unit 0x0041.
    for (size_t k = 0; k < width; ++k) unit = unit << 8 | static_cast<unsigned char>(text[i + k]);
    if (unit == 0) return out;
    onUnit(out, unit);
  }
  // The one to width-1 octets left over form a partial unit, which becomes a single U+FFFD.
  if (i < text.size()) appendUtf8(out, replacement);
  return out;
}

std::string ucs2(std::string_view text) {
  char32_t high = 0;  // a high surrogate waiting for its low one
  std::string out = units(text, 2, [&](std::string& o, char32_t u) {
    if (high && u >= 0xDC00 && u <= 0xDFFF) {
      // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      appendUtf8(o, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
      return;
    }
    // A waiting high surrogate that is not followed by a low one becomes U+FFFD before this unit
    // is handled.
    if (high) appendUtf8(o, replacement);
    high = 0;
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
      return;
    }
    appendUtf8(o, isSurrogate(u) ? replacement : u);
  });
  // A high surrogate at the end of the text, or just before a NUL, has no partner.
  if (high) appendUtf8(out, replacement);
  return out;
}

std::string ucs4(std::string_view text) {
  return units(text, 4, [](std::string& o, char32_t u) {
    appendUtf8(o, u > 0x10FFFF || isSurrogate(u) ? replacement : u);
  });
}

std::string latin1(std::string_view text) {
  return units(text, 1, [](std::string& o, char32_t u) { appendUtf8(o, u); });
}

// Sets this gateway has no tables for: ASCII survives, and each character
// that is not ASCII becomes one replacement; in a double-byte set an octet
// from 0x80 up leads a two-octet character.
std::string asciiOnly(std::string_view text, size_t width) {
  // pending counts the trailing octets of a double-byte character that are still to be skipped;
  // width 1 never skips any.
  return units(text, 1, [&, pending = size_t{0}](std::string& o, char32_t u) mutable {
    if (pending) {
      --pending;
      return;
    }
    if (u < 0x80) {
      o += static_cast<char>(u);
      return;
    }
    appendUtf8(o, replacement);
    pending = width - 1;
  });
}

}  // namespace

std::string stackStringToUtf8(const frString* fs) {
  return stackStringToUtf8(*fs, reinterpret_cast<const octet*>(fs) + sizeof(frString));
}

std::string stackStringToUtf8(const frString& header, const octet* octets) {
  const std::string_view text(reinterpret_cast<const char*>(octets), header.len);
  switch (header.charset) {
    case chrsUTF8:
      // Without a NUL, find returns npos and substr keeps the whole text.
      return toValidUtf8(text.substr(0, text.find('\0')));
    case chrsUCS2:
      return ucs2(text);
    case chrsUCS4:
      return ucs4(text);
    case chrs8859:
      return latin1(text);
    case chrsDBCS:
      return asciiOnly(text, 2);
    case chrsJIS:
      // Every two-octet unit becomes U+FFFD, and a zero unit still ends the text.
      return units(text, 2, [](std::string& o, char32_t) { appendUtf8(o, replacement); });
    default:
      return asciiOnly(text, 1);
  }
}
