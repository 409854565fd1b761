#include "application/text/fixed_text.h"

#include <charconv>
#include <limits>

std::string formatFixed(double value) {
  // Sign, every digit of the largest double, point and decimals, with room.
  char text[std::numeric_limits<double>::max_exponent10 + 32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, written.ptr);
}
