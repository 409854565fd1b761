#pragma once

// Whether a JSON number lies beyond a double's range, read one octet at a
// time, so that a number still arriving can be told without reading it
// again. A number too small for a double is not beyond its range: the JSON
// library takes it as zero.
//
// Beyond a double's range means at least 2^1024 - 2^970, halfway between the
// largest double and 2^1024, from where a number rounds to infinity. Where
// the number's first digit other than 0 stands tells, and when that is 308
// places above the units, as the bound's is, its digits against the bound's
// 309 do. An exponent of any length is held, capped at 10^12.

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
  long long power_ = -1;      // of the first digit other than 0, without the exponent
  std::size_t compared_ = 0;  // significant digits compared with the bound's
  int order_ = 0;             // of those digits against the bound's first ones: -1, 0 or 1
  bool inExponent_ = false;
  bool exponentNegative_ = false;
  long long exponent_ = 0;
};
