/*
 * Decides whether a broker would refuse a PUBLISH on a topic and words the reason for a log line.
 * publishTopicRefusal applies the checks from cheapest to dearest: emptiness, length, UTF-8
 * well-formedness, then a per-code-point scan, then the count of '/'. The scan decodes each
 * sequence by its lead octet, so it may only run on text that already passed the UTF-8 check.
 * quotedTopic renders any topic, including ill-formed ones, as a bounded JSON string.
 */
#include "application/cloud/publish_topic.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "application/text/utf8.h"

namespace {

// The code point of the well-formed sequence of `length` octets at `text`.
char32_t codePoint(const unsigned char* text, int length) {
  // Indexed by sequence length, this keeps the lead octet's payload bits; for example, 0xC3 0xA9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  static constexpr unsigned char leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t point = text[0] & leadBits[length];
  for (int i = 1; i < length; ++i) point = (point << 6) | (text[i] & 0x3F);
  return point;
}

bool isControl(char32_t point) { return point <= 0x1F || (point >= 0x7F && point <= 0x9F); }

// The mask catches the last two code points of every plane; for example, 0x1FFFF & 0xFFFE ==
// 0xFFFE.
bool isNonCharacter(char32_t point) { return (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE; }

std::string named(char32_t point) {
  char text[16];
  // At least four hex digits, so 0x7F reads "U+007F"; the largest code point needs 8 characters
  // plus the NUL, well inside 16.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

// The first code point a broker refuses, with why; the text is well-formed.
std::optional<std::string> characterRefusal(std::string_view topic) {
  const auto* octets = reinterpret_cast<const unsigned char*>(topic.data());
  for (std::size_t i = 0; i < topic.size();) {
    // Relies on the caller's UTF-8 check: the lead octet alone sets the step, and no continuation
    // octet is tested here.
    const int length = utf8Lead(octets[i]).length;
    const char32_t point = codePoint(octets + i, length);
    if (point == '+' || point == '#') return std::string("it holds the wildcard '") + char(point) + "'";
    if (isControl(point)) return "it holds the control character " + named(point);
    if (isNonCharacter(point)) return "it holds the non-character " + named(point);
    i += length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> publishTopicRefusal(std::string_view topic) {
  if (topic.empty()) return "it is empty";
  if (topic.size() > longestPublishTopic)
    return "it is longer than " + std::to_string(longestPublishTopic) + " octets";
  // This must precede characterRefusal, which decodes without bounds or continuation checks.
  if (!isValidUtf8(topic)) return std::string("it is not valid UTF-8");
  if (auto refusal = characterRefusal(topic)) return refusal;
  // Limit 200 '/' means 201 levels; 201 separators make 202 levels and are refused.
  if (std::count(topic.begin(), topic.end(), '/') > static_cast<std::ptrdiff_t>(mostPublishTopicSeparators))
    return "it has more than " + std::to_string(mostPublishTopicSeparators + 1) + " levels";
  return std::nullopt;
}

std::string quotedTopic(std::string_view topic) {
  constexpr std::size_t shown = 80;
  // The cut can split a multi-octet sequence; the replace handler then substitutes rather than
  // throwing.
  std::string text(topic.substr(0, shown));
  std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The suffix gives the full length, so a cut topic is visibly cut.
  if (topic.size() > shown) quoted += " (" + std::to_string(topic.size()) + " octets)";
  return quoted;
}
