#include "application/device/json_text.h"

#include <string>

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
