#include "application/text/json_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "application/text/json_characters.h"
#include "application/text/json_number_grammar.h"
#include "application/text/json_number_range.h"

std::size_t JsonBrackets::step(char c) {
  if (inString_) {
    if (escaped_)
      escaped_ = false;
    else if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      inString_ = false;
  } else if (c == '"') {
    inString_ = true;
  } else if (c == '[' || c == '{') {
    ++depth_;
  } else if ((c == ']' || c == '}') && depth_ > 0) {
    --depth_;
  }
  return depth_;
}

namespace {

// Whether the brackets outside strings never stand more than `limit` deep. For
// valid JSON this is the document's nesting; for anything else the parser
// fails on its own no deeper than this scan counted.
bool nestedWithin(std::string_view text, std::size_t limit) {
  JsonBrackets brackets;
  for (char c : text)
    if (brackets.step(c) > limit) return false;
  return true;
}

}  // namespace

nlohmann::json parseJsonText(std::string_view text) {
  if (!nestedWithin(text, maxJsonNesting))
    throw JsonTextError("JSON nested deeper than " + std::to_string(maxJsonNesting) + " levels", 0);
  try {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonTextError(e.what(), e.byte);
  } catch (const nlohmann::json::exception& e) {
    // Whatever else the library raises while parsing (a number too large for
    // a double, say) is an error of the text as much as a syntax error is.
    throw JsonTextError(e.what(), 0);
  }
}

namespace {

// A number beyond a double travels through the parse as a string of the NUL
// character followed by its text; one walk of the parsed document turns it
// into a binary value. A text that holds this escape itself is not marked, so
// every string that begins with NUL is a marker.

// Octets a marker adds to the number it replaces: the quotes and the escape.
constexpr std::size_t markerOverhead = 2 + nulEscape.size();

// Whether the JSON number `number`, whole, is beyond a double.
bool beyondDouble(std::string_view number) {
  JsonNumberState state = JsonNumberState::none;
  JsonNumberRange range;
  for (const char c : number) {
    state = jsonNumberAfter(state, c);
    range.take(state, c);
  }
  return range.beyondDouble();
}

// The length of the '-' and the digits at `at`, 0 when no digit is there.
std::size_t signedDigitRunLength(std::string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || !jsonDigit(text[i])) return 0;
  while (i < text.size() && jsonDigit(text[i])) ++i;
  return i - at;
}

// Whether the next octet after blanks is ':': the number stands where a key
// would, and a string there would make the text valid.
bool beforeColon(std::string_view text, std::size_t at) {
  while (at < text.size() && jsonBlank(text[at])) ++at;
  return at < text.size() && text[at] == ':';
}

struct MarkedText {
  std::string text;
  // Where each marker ends in `text`, in order.
  std::vector<std::size_t> markerEnds;
};

// `text` with every number beyond a double, where a value stands, replaced
// by its marker.
MarkedText markOverflows(std::string_view text) {
  MarkedText marked;
  marked.text.reserve(text.size() + 4 * markerOverhead);
  JsonBrackets strings;  // only whether a string is open
  for (std::size_t i = 0; i < text.size();) {
    const bool mayBeNumber = !strings.inString() && canBeginJsonNumber(text[i]);
    if (const std::size_t length = mayBeNumber ? jsonNumberLength(text, i) : 0; length > 0) {
      const std::string_view number = text.substr(i, length);
      if (beyondDouble(number) && !beforeColon(text, i + length)) {
        marked.text.append("\"").append(nulEscape).append(number).append("\"");
        marked.markerEnds.push_back(marked.text.size());
      } else {
        marked.text.append(number);
      }
      i += length;
      continue;
    }
    // A run of digits at which no number begins holds none at a later
    // digit either: it is copied whole.
    if (const std::size_t run = mayBeNumber ? signedDigitRunLength(text, i) : 0; run > 0) {
      marked.text.append(text.substr(i, run));
      i += run;
      continue;
    }
    strings.step(text[i]);
    marked.text.push_back(text[i]);
    ++i;
  }
  return marked;
}

// An octet count in the marked text as a count in the original one.
std::size_t originalByte(const MarkedText& marked, std::size_t byte) {
  const auto before = std::upper_bound(marked.markerEnds.begin(), marked.markerEnds.end(), byte);
  return byte - static_cast<std::size_t>(before - marked.markerEnds.begin()) * markerOverhead;
}

// Every marker where a value stands (keys are never marked) as the binary
// value it stands for, in one walk of the document; it goes no deeper than
// the text's nesting, which was checked before the parse.
void markersToBinary(nlohmann::json& value) {
  if (value.is_structured()) {
    for (nlohmann::json& member : value) markersToBinary(member);
    return;
  }
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text[0] != '\0') return;
  value = nlohmann::json::binary(std::vector<std::uint8_t>(text.begin() + 1, text.end()));
}

}  // namespace

nlohmann::json parseJsonTextKeepingOverflow(std::string_view text) {
  try {
    return parseJsonText(text);
  } catch (const JsonTextError& refused) {
    // Too deep, or not JSON before any number: nothing to mend.
    if (refused.byte != 0 || !nestedWithin(text, maxJsonNesting) ||
        text.find(nulEscape) != std::string_view::npos)
      throw;
    const MarkedText marked = markOverflows(text);
    if (marked.markerEnds.empty()) throw;
    try {
      nlohmann::json document =
          nlohmann::json::parse(marked.text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
      markersToBinary(document);
      return document;
    } catch (const nlohmann::json::parse_error& e) {
      throw JsonTextError(e.what(), originalByte(marked, e.byte));
    } catch (const nlohmann::json::exception& e) {
      throw JsonTextError(e.what(), 0);
    }
  }
}

bool isUnrepresentableNumber(const nlohmann::json& value) { return value.is_binary(); }

std::string unrepresentableNumberText(const nlohmann::json& value) {
  if (!value.is_binary()) return {};
  const auto& octets = value.get_binary();
  return std::string(octets.begin(), octets.end());
}
