// Replacing ill-formed UTF-8 so that texts can always enter a JSON document.
#include "application/text/utf8.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(ToValidUtf8, ReplacesEachIllFormedSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\x80", fffd},                                  // stray continuation
      {"\xff\xfe", fffd + fffd},                       // never valid
      {"\xC0\xAF", fffd + fffd},                       // overlong '/'
      {"\xE0\x80\xAF", fffd + fffd + fffd},            // overlong, three octets
      {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
      {"\xE2\x82", fffd},                              // truncated at the end
      {"\xE2\x82x", fffd + "x"},                       // truncated before ASCII
      {"\xF0\x9F\x98", fffd},
      {"Hall \xC3\x28 B", "Hall " + fffd + "( B"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string output = toValidUtf8(input);
    EXPECT_EQ(output, expected) << nlohmann::json(input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    EXPECT_NO_THROW(nlohmann::json(output).dump());
  }
}

}  // namespace
