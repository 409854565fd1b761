// Numbers as "%f" writes them, whole: the texts that carry task limits to
// loggers, Modbus readings and BACnet attributes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "application/text/fixed_text.h"

namespace {

// What the C library's "%f" writes, given all the room it needs.
std::string percentF(double value) {
  // With a null buffer and size 0, snprintf writes nothing and returns the length the text needs;
  // one more octet leaves room for the terminating NUL.
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%f", value)) + 1, '\0');
  // The second call writes the text, and the resize to its returned length drops the slot that
  // held the terminator.
  text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%f", value)));
  return text;
}

TEST(FormatFixed, WritesEveryDigitAsPercentFDoes) {
  struct Case {
    double value;
    std::size_t length;
    const char* begins;
  };
  const Case cases[] = {
      {21.5, 9, "21.500000"},
      {-5.25, 9, "-5.250000"},
      {0.0, 8, "0.000000"},
      {-0.0, 9, "-0.000000"},
      {static_cast<double>(25.5f), 9, "25.500000"},
      {static_cast<double>(0.1f), 8, "0.100000"},
      {0.0078125, 8, "0.007812"},   // halfway: to even, as "%f"
      {2.5e-7, 8, "0.000000"},
      {1234567.0000005, 14, "1234567.000000"},
      {1e57, 65, "1000000000000000"},
      {1e300, 308, "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"},
      {-1e300, 309, "-100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"},
      {std::numeric_limits<double>::denorm_min(), 8, "0.000000"},
      {-std::numeric_limits<double>::denorm_min(), 9, "-0.000000"},
      {std::numeric_limits<double>::max(), 316, "179769313486231570814527423731704356798070567525844996598917476803"},
      {std::numeric_limits<double>::lowest(), 317, "-179769313486231570814527423731704356798070567525844996598917476803"},
      {std::numeric_limits<double>::infinity(), 3, "inf"},
      {-std::numeric_limits<double>::infinity(), 4, "-inf"},
  };
  for (const Case& c : cases) {
    // The trace shows the expected text, so a failure names its case even for values whose literal
    // is hard to read.
    SCOPED_TRACE(percentF(c.value));
    const std::string text = formatFixed(c.value);
    EXPECT_EQ(text.size(), c.length);
    // rfind with position 0 finds only a match at the very start, so this checks the leading
    // digits without spelling out values hundreds of digits long.
    EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text;
    EXPECT_EQ(text, percentF(c.value));
    if (std::isfinite(c.value)) {
      // For finite values "%f" writes six digits after the point, so the point stands seven from
      // the end: "21.500000" has 9 octets and its point at index 2.
      EXPECT_EQ(text.substr(text.size() - 7, 1), ".");
    }
  }
}

}  // namespace
