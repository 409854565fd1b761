#pragma once

// Whether a JSON number lies beyond a double's range, read one octet at a
// time, so that a number still arriving can be told without reading it
// again. A number too small for a double is not beyond its range: the JSON
// library takes it as zero.
//
// A number is beyond a double's range when it is at least 2^1024 - 2^970:
// halfway between the largest double and 2^1024, where the library starts
// rounding to infinity. The reader does not compute the number's value. It
// keeps the power of ten of the number's first digit other than 0 (the
// exponent counted in). A power above 308 is beyond the range and one below
// it is within. At 308, the bound's own power, the number's digits are
// compared with the bound's 309 digits, the leading one first: it is beyond
// the range when they are at least the bound's. An exponent of any length
// is taken; one above 10^12 counts as 10^12, since no text that fits in
// memory has digits enough to bring such a number back within the range.

#include <cstddef>

#include "application/text/json_number_grammar.h"

class JsonNumberRange {
 public:
  // Takes the next octet of a JSON number, its octets in order, with the
  // state that jsonNumberAfter gave for it (neither `ended` nor `refused`),
  // which tells the part of the number the octet is in.
  void take(JsonNumberState at, char c);
  // Whether the number taken so far is beyond a double's range.
  bool beyondDouble() const;
  // Whether the number is in an exponent that is not negative, where more
  // digits can only make it larger.
  bool inPositiveExponent() const { return inExponent_ && !exponentNegative_; }

 private:
  void significantDigit(int digit);

  bool significant_ = false;  // a digit other than 0 came
  long long power_ = -1;      // power of ten of the first digit other than 0, before the exponent
  std::size_t compared_ = 0;  // significant digits compared with the bound's
  int againstBound_ = 0;      // those digits compared with the bound's first ones: -1 below, 0 equal, 1 above
  bool inExponent_ = false;
  bool exponentNegative_ = false;
  long long exponent_ = 0;
};
