#include "application/text/json_number_range.h"

#include <algorithm>
#include <string_view>

namespace {

// 2^1024 - 2^970, whose first digit stands 308 places above the units.
constexpr std::string_view bound =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692"
    "887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842"
    "914819860834936475292719074168444365510704342711559699508093042880177904174497792";
constexpr long long boundPower = 308;
// An exponent larger than this is held at it; the number is then beyond a
// double, or zero, whatever its digits.
constexpr long long exponentCap = 1'000'000'000'000;

}  // namespace

void JsonNumberRange::take(JsonNumberState at, char c) {
  const int digit = c - '0';
  switch (at) {
    case JsonNumberState::integer:  // begun with 1 to 9: every digit counts
      ++power_;
      return significantDigit(digit);
    case JsonNumberState::fraction:
      if (digit == 0 && !significant_) {
        --power_;
        return;
      }
      return significantDigit(digit);
    case JsonNumberState::exponent:
      inExponent_ = true;
      return;
    case JsonNumberState::exponentSign:
      exponentNegative_ = c == '-';
      return;
    case JsonNumberState::exponentDigits:
      exponent_ = std::min(exponent_ * 10 + digit, exponentCap);
      return;
    case JsonNumberState::none:
    case JsonNumberState::minus:
    case JsonNumberState::zero:  // all of the integer part: the number is below 1
    case JsonNumberState::point:
    case JsonNumberState::ended:
    case JsonNumberState::refused:
      return;
  }
}

void JsonNumberRange::significantDigit(int digit) {
  significant_ = true;
  if (compared_ == bound.size()) {
    // Equal so far: any digit other than 0 makes it larger.
    if (againstBound_ == 0 && digit != 0) againstBound_ = 1;
    return;
  }
  if (againstBound_ == 0) againstBound_ = digit < bound[compared_] - '0' ? -1 : digit > bound[compared_] - '0' ? 1 : 0;
  ++compared_;
}

bool JsonNumberRange::beyondDouble() const {
  if (!significant_) return false;
  const long long power = exponentNegative_ ? power_ - exponent_ : power_ + exponent_;
  if (power != boundPower) return power > boundPower;
  // The bound's last digit is not 0: equal to its digits only once all 309 came.
  return againstBound_ > 0 || (againstBound_ == 0 && compared_ == bound.size());
}
