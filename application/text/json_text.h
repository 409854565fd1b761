#pragma once

// Every JSON text the gateway takes in (settings files, people-counter
// messages, logger replies) is parsed by parseJsonText, so that one rule holds
// for all of them: strict JSON (no comments, nothing but white space after the
// value) nested at most maxJsonNesting levels deep.
//
// The JSON library copies, compares, prints and frees documents recursively,
// so a text nested far deeper than any real document (a file of 150,000
// opening brackets) would overflow the stack wherever the document went next.
// Such a text is refused before anything is built from it.
//
//   try {
//     nlohmann::json reply = parseJsonText(text);
//   } catch (const JsonTextError& e) {
//     // e.what() says why: not JSON or a number out of range (the library's
//     // description), or too deep; e.byte says where
//   }

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Objects and arrays inside one another, the outermost counting as one. The
// gateway's deepest document, the main configuration, has fewer than ten.
inline constexpr std::size_t maxJsonNesting = 64;

class JsonTextError : public std::runtime_error {
 public:
  JsonTextError(const std::string& what, std::size_t byte) : std::runtime_error(what), byte(byte) {}
  // The JSON library's count of octets read when the text stopped being JSON
  // (past the end of the text: it ended early); 0 for a text nested too deep
  // or holding a number too large for a double.
  std::size_t byte;
};

// The depth of a JSON text's objects and arrays, octet by octet; brackets
// inside strings do not count.
class JsonBrackets {
 public:
  // Takes the next octet; returns the depth after it.
  std::size_t step(char c);
  // Whether the octets taken end inside a string.
  bool inString() const { return inString_; }

 private:
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

// The document of `text`; raises JsonTextError, and nothing else of the JSON
// library, when the text is not one JSON value, holds a number too large for
// a double, or is nested deeper than maxJsonNesting. Numbers and member order are
// the JSON library's (objects sorted by key).
nlohmann::json parseJsonText(std::string_view text);

// parseJsonText for a peer's message in which one value may be a number too
// large for a double (1e999): such a number, where a value stands, is taken
// as an unrepresentable number instead of refusing the whole text, so that
// the rest of the message can be used. A JSON binary value holds it (with
// the number's text): no JSON text parses to that type, so a reader that
// needs a number, text or boolean there gets the JSON library's type error,
// and isUnrepresentableNumber tells it apart. Everything else is refused as
// parseJsonText refuses it, and so is such a number in a text that already
// holds the JSON escape of the NUL character (a backslash and "u0000"), which
// marks such numbers on their way through the parse.
nlohmann::json parseJsonTextKeepingOverflow(std::string_view text);
bool isUnrepresentableNumber(const nlohmann::json& value);
// The number's text as it was sent; empty for any other value.
std::string unrepresentableNumberText(const nlohmann::json& value);

// The escape of NUL that marks numbers beyond a double on their way through
// parseJsonTextKeepingOverflow; JsonTextPrefix follows the same rule for a
// text that holds it.
inline constexpr std::string_view nulEscape = "\\u0000";
