// The start of a JSON text as it arrives: refused exactly where the overflow-
// keeping parse of the octets so far stops at one of them, whatever the
// text holds and however it is split.
#include "application/text/json_text_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a receiver learnt before, by parsing all it held on every read.
bool parseRefuses(const std::string& text) {
  try {
    parseJsonTextKeepingOverflow(text);
    return false;
  } catch (const JsonTextError& e) {
    return e.byte <= text.size();
  }
}

std::string bin(std::initializer_list<unsigned char> octets) { return std::string(octets.begin(), octets.end()); }

TEST(JsonTextPrefix, EveryPrefixIsRefusedWhereTheParseRefusesIt) {
  using namespace std::string_literals;
  const std::string deep(maxJsonNesting, '[');
  const std::vector<std::string> texts = {
      // Whole and valid, then each way the library's reader stops.
      R"({"data":[{"v":1e999,"s":"N"},{"v":-2.5E-3,"x":[true,false,null]}],"n":0} )",
      "[1 2]", "[1 2.5]", "[1 -2]", "[1 2e5]", R"([1 "abc" ])", "[1 tru]", "[1 x]", "{1:2}", R"({"a" "b"})",
      R"({"a":1,})", "[,]", "[01]", "[-x]", "[1.e5]", "[1e+]", "[.5]", "{}}", "[]]", "1 2", "nul", "[falsy]", "[nulL]",
      // Strings: escapes, surrogates, control characters and UTF-8.
      R"(["a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00"])", R"(["\uD800"])", R"(["\uD800\u0041"])", R"(["\uD800x"])",
      R"(["\uDC00"])", R"(["\x"])", R"(["\u12G4"])", "[\"a\x01\"]", "[\"a\nb\"]",
      "[\"" + bin({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xED, 0x9F, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}) + "\"]",
      "[\"" + bin({0x80}) + "\"]", "[\"" + bin({0xC0, 0xAF}) + "\"]", "[\"" + bin({0xE0, 0x80, 0x80}) + "\"]",
      "[\"" + bin({0xED, 0xA0, 0x80}) + "\"]", "[\"" + bin({0xF4, 0x90, 0x80, 0x80}) + "\"]", "[\"" + bin({0xF5}) + "\"]",
      // A byte-order mark opens the text only.
      bin({0xEF, 0xBB, 0xBF}) + "[1]", bin({0xEF, 0xBB}) + "[1]", " " + bin({0xEF, 0xBB, 0xBF}) + "1",
      // NUL ends the text after its value, and nowhere else.
      "1\0 junk"s, "[1,\0]"s, "\"a\0\""s, "1 \0"s + deep + "[",
      // Nesting, counted over every octet.
      deep + "1", deep + "[1",
      // A number beyond a double beside the escape of NUL, written either way.
      R"(["\u0000",1e999])", R"([1e999,"\u0000"])", R"([1e999,"\\u0000"])", R"(["\u0000",1e5,1e-999])",
      // After one number beyond a double, another one may stand as a key
      // until the token after it is whole.
      "[1e999,{1e999 :1}]", "[1e999,{1e999}]", "[1e999,{1e999,", "[1e999,{1e999 false}]", "[1e999,{1e999-5}]",
      R"([1e999,{1e999 "a"}])", "[1e999,{1e5 :1}]", "[1,{1e999 }]", "[1e999,{\"a\":1,1e999 \n", "[1e999,[1e999 1]]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    JsonTextPrefix octetByOctet;
    for (std::size_t n = 0; n <= text.size(); ++n) {
      if (n > 0) octetByOctet.take(text.substr(n - 1, 1));
      JsonTextPrefix whole;
      whole.take(text.substr(0, n));
      const bool expected = parseRefuses(text.substr(0, n));
      ASSERT_EQ(octetByOctet.refused(), expected) << "after " << n << " octets, one a read";
      ASSERT_EQ(whole.refused(), expected) << "after " << n << " octets in one read";
    }
  }
}

// The parse of a text that ends in a number reads the number as whole: in a
// text that holds the escape of NUL, one beyond a double refused the text
// even where the next read would have brought it back within range.
TEST(JsonTextPrefix, ANumberTheTextEndsInIsRefusedOnlyPastMending) {
  const std::string mantissa = "1" + std::string(400, '0');
  struct Case {
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {R"(["\u0000",)" + mantissa, false},
      {R"(["\u0000",)" + mantissa + ".5", false},
      {R"(["\u0000",)" + mantissa + "e-5", false},
      {R"(["\u0000",)" + mantissa + "e-500", false},
      {R"(["\u0000",)" + mantissa + "e+0", true},
      {R"(["\u0000",1e99)", false},
      {R"(["\u0000",1e999)", true},
      {R"(["\u0000",0.0001e312)", false},
      {R"(["\u0000",0.0001e313)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonTextPrefix prefix;
    prefix.take(c.text);
    EXPECT_EQ(prefix.refused(), c.refused);
  }
  EXPECT_NO_THROW(parseJsonTextKeepingOverflow(R"(["\u0000",)" + mantissa + "e-500]"));
}

}  // namespace
