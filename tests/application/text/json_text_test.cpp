// The one JSON parse of the gateway: strict JSON, and nothing nested deeper
// than maxJsonNesting, counted the way the document would nest (brackets in
// strings do not count).
#include "application/text/json_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

std::string nested(std::size_t levels, const char* open = "[", const char* close = "]", const char* inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonText, NestingUpToTheLimitIsTakenBeyondItRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const std::string objects = nested(maxJsonNesting - 1, R"({"a":)", "}", "{}");
  const Case cases[] = {
      {"arrays at the limit", nested(maxJsonNesting), true},
      {"arrays one beyond", nested(maxJsonNesting + 1), false},
      {"objects at the limit", objects, true},
      {"objects one beyond", R"({"b":)" + objects + "}", false},
      {"150,000 levels", nested(150000), false},
      {"150,000 unclosed levels", std::string(150000, '['), false},
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
      {"escaped quotes in a string", R"(["\"[[[[", "\\", 1])", true},
      {"brackets after an escaped quote", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const Case& c : cases) {
    bool taken = true;
    try {
      parseJsonText(c.text);
    } catch (const JsonTextError& e) {
      taken = false;
      if (c.text.size() > 100000) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 64"), std::string::npos);
      }
    }
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

TEST(JsonText, OnlyOneStrictValueIsTaken) {
  EXPECT_EQ(parseJsonText(R"( {"b": 1, "a": [true, null, 2.5]} )"), (nlohmann::json{{"a", {true, nullptr, 2.5}}, {"b", 1}}));
  for (const char* text : {"", "{", "{} {}", "{\"a\": 1 /* one */}", "[1,]", "nul"}) {
    try {
      parseJsonText(text);
      ADD_FAILURE() << text << " was taken";
    } catch (const JsonTextError& e) {
      // The library's own description says where and why.
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << text << ": " << e.what();
    }
  }
}

// The library raises its own range error for these; it must reach callers as
// the text's error like any syntax error, or it ends the process.
TEST(JsonText, NumbersBeyondADoubleAreRefusedLikeSyntaxErrors) {
  const std::string digits400 = "1" + std::string(400, '0');
  for (const std::string& text : {std::string("1e999"), std::string("-1e999"), std::string(R"({"tasks":[],"x":1e999})"),
                                  "[" + digits400 + "]", std::string(R"({"data":[1e400)")}) {
    try {
      parseJsonText(text);
      ADD_FAILURE() << text << " was taken";
    } catch (const JsonTextError& e) {
      EXPECT_NE(std::string(e.what()).find("number overflow"), std::string::npos) << text << ": " << e.what();
      EXPECT_LE(e.byte, text.size()) << text;
    }
  }
  EXPECT_EQ(parseJsonText("1.7e308"), 1.7e308);
}

}  // namespace

namespace {

// `count` digits, none of them 0.
std::string digitRun(std::size_t count) {
  std::string run;
  for (std::size_t i = 0; i < count; ++i) run += static_cast<char>('1' + i % 9);
  return run;
}

// A peer's message with an impossible number in one value: that value is
// kept as an unrepresentable number and the rest is used; anything that is
// not JSON is still refused.
TEST(JsonText, NumbersBeyondADoubleCanBeKeptAsUnrepresentableValues) {
  using nlohmann::json;
  const std::string digits400 = "1" + std::string(400, '0');
  const std::string zeros400(400, '0');
  const std::string zeros10200(10200, '0');
  const std::string roundsToInfinity =
      "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692"
      "887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842"
      "914819860834936475292719074168444365510704342711559699508093042880177904174497792";
  const std::string belowIt = roundsToInfinity.substr(0, 308) + "1" + ".999";
  const double largest = std::numeric_limits<double>::max();
  const std::string longRun = digitRun(10200);
  struct Case {
    std::string text;
    std::vector<std::string> path;  // of the unrepresentable value
    std::string number;
    json rest;  // the document with that value removed
  };
  const std::vector<Case> cases = {
      {"1e999", {}, "1e999", nullptr},
      {R"({"v":1e999,"s":"N"})", {"v"}, "1e999", {{"s", "N"}}},
      {R"({"data":[{"v":-1.5E+400,"s":"N"},{"v":2}]})", {"data", "0", "v"}, "-1.5E+400",
       json::parse(R"({"data":[{"s":"N"},{"v":2}]})")},
      {"[" + digits400 + " , 3]", {"0"}, digits400, json::array({3})},
      {R"({"a":"x\"1e999","b":1e999})", {"b"}, "1e999", {{"a", "x\"1e999"}}},
      {R"({"a":[1e999,1e-999]})", {"a", "0"}, "1e999", json::parse(R"({"a":[0.0]})")},
      // Beyond a double or too small for one by where the first digit stands,
      // not by the exponent's sign; exponents and numbers of any length.
      {"[1" + zeros400 + "e-50, 0." + zeros400 + "1e50]", {"0"}, "1" + zeros400 + "e-50", json::array({0.0})},
      {"[-12345.678e305, 0.0001e312, 1e-310]", {"0"}, "-12345.678e305", json::array({1e308, 1e-310})},
      {"[1e" + longRun + ", 1e-" + longRun + "]", {"0"}, "1e" + longRun, json::array({0.0})},
      {"[" + longRun + "]", {"0"}, longRun, json::array()},
      // Exponents of over 10,000 that a mantissa of 10,200 digits brings
      // back: to 1e399, beyond a double, and to 1e-400, taken as zero.
      {"[0." + zeros10200 + "1e10600]", {"0"}, "0." + zeros10200 + "1e10600", json::array()},
      {"[1e999, 1" + zeros10200 + "e-10600]", {"0"}, "1e999", json::array({0.0})},
      // From 2^1024 - 2^970 up, a number rounds to infinity; below it, to the
      // largest double.
      {"[" + roundsToInfinity + "]", {"0"}, roundsToInfinity, json::array()},
      {"[1.7976931348623159e308, " + belowIt + ", 1.7976931348623158e308]", {"0"}, "1.7976931348623159e308",
       json::array({largest, largest})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json document = parseJsonTextKeepingOverflow(c.text);
    json* at = &document;
    json* parent = nullptr;
    for (const std::string& key : c.path) {
      parent = at;
      at = at->is_array() ? &(*at)[std::stoul(key)] : &(*at)[key];
    }
    EXPECT_TRUE(isUnrepresentableNumber(*at));
    EXPECT_EQ(unrepresentableNumberText(*at), c.number);
    EXPECT_THROW(static_cast<void>(at->get<double>()), json::type_error);
    EXPECT_THROW(static_cast<void>(at->get<std::string>()), json::type_error);
    if (parent == nullptr) continue;
    if (parent->is_array()) {
      parent->erase(std::stoul(c.path.back()));
    } else {
      parent->erase(c.path.back());
    }
    EXPECT_EQ(document, c.rest);
  }
  EXPECT_FALSE(isUnrepresentableNumber(parseJsonTextKeepingOverflow(R"("1e999")")));
  EXPECT_EQ(unrepresentableNumberText(json(5)), "");
}

TEST(JsonText, KeepingUnrepresentableNumbersRefusesWhatIsNotJson) {
  struct Case {
    std::string text;
    std::size_t byte;  // where it stopped being JSON, in the text as given
  };
  // Runs of digits as long as a logger reply may be, after a number beyond
  // a double, that end in what is no number.
  const std::string run = digitRun(10200);
  std::string shortRuns;
  while (shortRuns.size() < 10000) shortRuns += digitRun(100) + "e,";
  const Case cases[] = {
      {"[1e999," + run + "e]", 7 + run.size() + 2},
      {"[1e999," + run + ".]", 7 + run.size() + 2},
      {"[1e999,1." + run + "e]", 9 + run.size() + 2},
      {"[1e999,-" + run + "E+]", 8 + run.size() + 3},
      {"[1e999," + shortRuns + "]", 7 + 100 + 2},
      {"[1e999,0" + digitRun(100) + "e]", 8 + 100 + 2},  // "0", then a run
      {R"({1e999:1})", 6},                   // a number where a key stands
      {R"({"v":1e999, x})", 13},             // not JSON after the number
      {R"({"v":1e999)", 11},                 // ended early: past the end
      {R"({"v":"\u0000","w":1e999})", 0},    // holds the marker's escape itself
      {"[" + std::string(100, '[') + "1e999" + std::string(101, ']'), 0},  // too deep
      {R"({"v":1e999} x)", 13},
      {"[1e999 1e999]", 12},  // after two numbers kept: counted in the text as given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseJsonTextKeepingOverflow(c.text);
      ADD_FAILURE() << "taken";
    } catch (const JsonTextError& e) {
      EXPECT_EQ(e.byte, c.byte) << e.what();
    }
  }
}

}  // namespace
