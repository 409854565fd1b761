// The one rule for the topics the gateway publishes to: what a broker closes
// the connection for on a PUBLISH (as mosquitto 2.0 does) is refused.
#include "application/cloud/publish_topic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One row of the table; `name` is only printed when an expectation fails.
struct TopicCase {
  std::string name;
  std::string topic;
  // The reason expected from publishTopicRefusal; no value means the topic must be accepted.
  std::optional<std::string> refusal;
};

TEST(PublishTopic, RefusesWhatABrokerClosesTheConnectionFor) {
  // "a" plus 200 times "/a" gives 201 levels, the most accepted; one more "/a" below makes 202,
  // which is refused.
  const std::string levels201 = [] {
    std::string t = "a";
    for (int i = 0; i < 200; ++i) t += "/a";
    return t;
  }();
  // Each refusal is paired with the accepted case beside it: 65535 against 65536 octets, U+FDD0
  // against U+FDF0. The literals "a\xC0\xAF" "b" and "a\xC2\xA0" "b" are split because a hex
  // escape would otherwise take the hex digit b as well.
  const std::vector<TopicCase> cases = {
      {"empty", "", "it is empty"},
      {"plus alone", "+", "it holds the wildcard '+'"},
      {"hash alone", "#", "it holds the wildcard '#'"},
      {"plus as a level", "a/+/b", "it holds the wildcard '+'"},
      {"hash as last level", "v1/devices/#", "it holds the wildcard '#'"},
      {"wildcard inside a level", "a/b+c", "it holds the wildcard '+'"},
      {"NUL inside", "a\0b"s, "it holds the control character U+0000"},
      {"line feed", "a\nb", "it holds the control character U+000A"},
      {"DEL", "a\x7F", "it holds the control character U+007F"},
      {"C1 control", "a\xC2\x85", "it holds the control character U+0085"},
      {"non-character U+FDD0", "a\xEF\xB7\x90", "it holds the non-character U+FDD0"},
      {"non-character U+FFFF", "a\xEF\xBF\xBF", "it holds the non-character U+FFFF"},
      {"non-character U+10FFFE", "a\xF4\x8F\xBF\xBE", "it holds the non-character U+10FFFE"},
      {"65,535 octets", std::string(65535, 't'), std::nullopt},
      {"65,536 octets", std::string(65536, 't'), "it is longer than 65535 octets"},
      {"stray continuation octet", "a/\x80", "it is not valid UTF-8"},
      {"overlong slash", "a\xC0\xAF" "b", "it is not valid UTF-8"},
      {"surrogate", "a\xED\xA0\x80", "it is not valid UTF-8"},
      {"truncated sequence", "temp/\xE2\x82", "it is not valid UTF-8"},
      {"201 levels", levels201, std::nullopt},
      {"202 levels", levels201 + "/a", "it has more than 201 levels"},
      {"telemetry", "v1/gateway/telemetry", std::nullopt},
      {"one character", "t", std::nullopt},
      {"slash alone", "/", std::nullopt},
      {"empty levels", "a//b/", std::nullopt},
      {"blank", "site a/floor 1", std::nullopt},
      {"non-ASCII", "r\xC3\xA4ume/\xE2\x82\xAC/\xF0\x9F\x98\x80", std::nullopt},
      {"U+FFFD and U+FDF0 are characters", "\xEF\xBF\xBD/\xEF\xB7\xB0", std::nullopt},
      {"no-break space", "a\xC2\xA0" "b", std::nullopt},
      {"dollar", "$gateway/attributes", std::nullopt},
  };
  // Both functions are held to the same row, so isPublishableTopic is true exactly when
  // publishTopicRefusal gives no reason.
  for (const auto& c : cases) {
    EXPECT_EQ(publishTopicRefusal(c.topic), c.refusal) << c.name;
    EXPECT_EQ(isPublishableTopic(c.topic), !c.refusal.has_value()) << c.name;
  }
}

TEST(PublishTopic, QuotedForTheLogEscapedAndCut) {
  EXPECT_EQ(quotedTopic(""), "\"\"");
  EXPECT_EQ(quotedTopic("a\0b"s), "\"a\\u0000b\"");
  EXPECT_EQ(quotedTopic("a\xFF"), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(quotedTopic(std::string(65536, 't')), "\"" + std::string(80, 't') + "\" (65536 octets)");
}

}  // namespace
