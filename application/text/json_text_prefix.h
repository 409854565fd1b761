#pragma once

// The start of a JSON text that is still arriving, and whether it is already
// refused: whether parseJsonTextKeepingOverflow of the octets taken so far
// would raise JsonTextError at one of them rather than at their end, so that
// no octet still to come can make the text one it takes. Each octet is looked
// at once, when it is taken, however the text is split, so a receiver learns
// this on every read without parsing all it holds again.
//
// The octets are judged as the library would judge a text that ended after
// them. A text that merely stops early is not refused, since more octets may
// complete it; only a fault that the octets still to come cannot undo is.
//
// Refused at the octet itself: an octet that cannot go on with the token
// being read (a letter in a number, a control character in a string, an
// unknown escape, ill-formed UTF-8), a bracket that opens more than
// maxJsonNesting levels, and a NUL anywhere but after the value.
//
// Refused once the token is complete: a token where the text cannot hold
// one (a value where a key, a colon, a comma or the end must come, or the
// reverse). Until then the library would say the text ended early, not that
// the token is out of place. A bracket, colon or comma is complete at once;
// a string at its closing quote; true, false and null at their last letter;
// a number at the octet after it, or where the octets end when what they end
// in is a number the grammar takes ("12" is, "12e" is not), because the
// library reads the end of the text as the end of the number.
//
// Accepted: a byte-order mark (EF BB BF) at the start of the text, and a NUL
// after the value, which ends the text for the library: nothing after it is
// read.
//
// Numbers beyond a double (1e999), where a value stands, are accepted as
// parseJsonTextKeepingOverflow accepts them, except in a text that also
// holds the escape of NUL (a backslash and "u0000"), where they are refused.
// A number there is refused only once no octet to come can bring it back
// within range: octets that end in "1" and 400 zeros are not refused, since
// "e-500" may follow. After one such number, the parse marks every later
// number beyond a double as a string, even one that stands where a key
// must, unless a colon follows it. Such a number in a key's place is
// therefore refused once the token after it is complete, whatever that token
// is: a colon leaves the number unmarked, a number where a key must stand,
// and anything else leaves a key without its colon.
//
//   JsonTextPrefix prefix;
//   prefix.take(read);
//   if (prefix.refused()) ...  // parse what came, for the library's error

#include <cstddef>
#include <string>
#include <string_view>

#include "application/text/json_number_grammar.h"
#include "application/text/json_number_range.h"
#include "application/text/json_text.h"

// The octets that JsonTextPrefix, and the logger reply assembler's search
// for a reply's end, have looked at on this thread. Tests read it to tell
// that a text split into reads costs what it costs whole, each octet looked
// at a fixed number of times, which no timing tells for sure.
inline thread_local std::size_t jsonOctetsExamined = 0;

class JsonTextPrefix {
 public:
  // Takes the next octets of the text.
  void take(std::string_view octets);
  // Whether the text taken so far is refused at one of its octets.
  bool refused() const;

 private:
  // Where the octets stand for the library's reader.
  enum class Reading : unsigned char {
    start,           // nothing taken: a byte-order mark may come
    byteOrderMark,   // bomOctets_ of its three octets taken
    between,         // between tokens
    string,
    escape,          // after a backslash in a string
    hex,             // in the four hex digits of \u
    lowSurrogate,    // after \u of a high surrogate: a backslash must follow
    lowSurrogateU,   // and then a "u"
    utf8,            // in a multi-octet UTF-8 sequence of a string
    literal,         // true, false or null
    number,
    ended,           // a NUL after the value: the library reads no further
  };
  // What the text must hold next; `nothing` after a number that stands as a
  // key (standsAsKey).
  enum class Expect : unsigned char { value, valueOrClose, key, keyOrClose, colon, commaOrClose, end, nothing };
  enum class Token : unsigned char { openArray, openObject, closeArray, closeObject, colon, comma, string, scalar };
  void step(unsigned char c);
  void startToken(unsigned char c);
  void stringOctet(unsigned char c);
  void escapeOctet(unsigned char c);
  void surrogateOctet(unsigned char c);
  void hexDigit(unsigned char c);
  void utf8Octet(unsigned char c);
  void literalOctet(unsigned char c);
  void numberOctet(unsigned char c);
  void endNumber();
  bool standsAsKey() const;
  // A token of one octet: a bracket, a colon or a comma.
  void oneOctetToken(Token token);
  // A longer token begins: the text refuses it, once it is complete, when it
  // is out of place.
  void begin(Token token, Reading reading);
  // A token is complete.
  void finish(Token token);
  bool fits(Token token) const;
  void afterValue();

  Reading reading_ = Reading::start;
  Expect expect_ = Expect::value;
  // '[' or '{' for each one open, the innermost last; no deeper than
  // maxJsonNesting + 1, where the text is refused.
  std::string containers_;
  bool outOfPlace_ = false;  // the token being read
  bool refused_ = false;
  JsonBrackets brackets_;  // the depth the parse checks first, counted over every octet

  int bomOctets_ = 0;
  int hexDigits_ = 0;
  unsigned codePoint_ = 0;
  bool secondHalf_ = false;  // the hex digits are those of a low surrogate
  int continuations_ = 0;    // UTF-8 octets still to come; the first in [low_, high_]
  unsigned char low_ = 0;
  unsigned char high_ = 0;
  const char* literalRest_ = nullptr;

  JsonNumberState number_ = JsonNumberState::none;  // where the number being read stands
  JsonNumberRange range_;                            // of the number being read

  std::size_t escapeMatched_ = 0;  // octets of the NUL escape just taken
  bool holdsNulEscape_ = false;
  bool beyondDouble_ = false;  // a number beyond a double stood where a value does
};
