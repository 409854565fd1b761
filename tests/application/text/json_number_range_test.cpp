// Whether a JSON number, read an octet at a time, lies beyond a double's
// range: from 2^1024 - 2^970 up, where the library rounds to infinity. Each
// number at the bound comes with its neighbour just below it, so that a
// digit or a power of ten counted once too often or too seldom shows.
#include "application/text/json_number_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads `number` as json_text.cpp and json_text_prefix.cpp do: each octet
// with the state the grammar gives it.
JsonNumberRange read(const std::string& number) {
  JsonNumberState state = JsonNumberState::none;
  JsonNumberRange range;
  for (const char c : number) {
    state = jsonNumberAfter(state, c);
    range.take(state, c);
  }
  return range;
}

// 2^1024 - 2^970, 309 digits, and the number one below it.
const std::string bound =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692"
    "887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842"
    "914819860834936475292719074168444365510704342711559699508093042880177904174497792";
const std::string belowBound = bound.substr(0, 308) + "1";

TEST(JsonNumberRange, ANumberIsBeyondADoubleFromTheBoundUp) {
  struct Case {
    std::string text;
    bool beyond;
  };
  const std::vector<Case> cases = {
      // The bound's digits, all 309 compared.
      {bound, true},
      {belowBound, false},
      {bound + ".000", true},
      {belowBound + ".99999", false},
      {bound.substr(0, 308) + "e1", false},  // its last digit 0: the shorter number is not equal to the bound
      // The power of ten of the first digit, wherever the digits stand.
      {"1." + bound.substr(1) + "e308", true},
      {"1." + belowBound.substr(1) + "e308", false},
      {bound.substr(0, 100) + "." + bound.substr(100) + "e209", true},
      {belowBound.substr(0, 100) + "." + belowBound.substr(100) + "e209", false},
      {"0.000" + bound + "e312", true},
      {"0.000" + belowBound + "e312", false},
      {bound + "0e-1", true},
      {bound + "e-1", false},
      {"1.7976931348623158e308", false},  // the largest double's shortest text: rounds to it
      {"1.7976931348623159e308", true},
      // Exponents at the bound's power, written every way.
      {"1e308", false},
      {"1e309", true},
      {"1E+309", true},
      {"1e0309", true},
      {"1e+0308", false},
      {"2e308", true},
      {"9.99e307", false},
      {"10e307", false},
      {"100e307", true},
      {"0.1e309", false},
      {"0.2e309", true},
      // Negative numbers by their magnitude.
      {"-" + bound, true},
      {"-" + belowBound, false},
      {"-1e309", true},
      {"-1e308", false},
      // Zero, and numbers too small for a double, which the library takes as zero.
      {"0", false},
      {"-0.0", false},
      {"0e99999", false},
      {"0.000E+400", false},
      {"1e-400", false},
      // Exponents beyond any integer type.
      {"1e-99999999999999999999", false},
      {"1e99999999999999999999", true},
      {"0." + std::string(1000, '0') + "1e99999999999999999999", true},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text).beyondDouble(), c.beyond) << c.text;
}

// Where more digits can only make the number larger: in an exponent, once
// no "-" came.
TEST(JsonNumberRange, OnlyAnExponentWithoutMinusIsPositive) {
  struct Case {
    const char* text;
    bool positive;
  };
  const Case cases[] = {
      {"1", false}, {"1.5", false}, {"-1", false}, {"1e", true},  {"1E5", true},
      {"1e+", true}, {"1e+5", true}, {"1e-", false}, {"1e-5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.text).inPositiveExponent(), c.positive) << c.text;
}

}  // namespace
