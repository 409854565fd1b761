#include "application/device/json_text.h"

#include <string>

namespace {

// Whether the brackets outside strings never stand more than `limit` deep. For
// valid JSON this is the document's nesting; for anything else the parser
// fails on its own no deeper than this scan counted.
bool nestedWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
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
