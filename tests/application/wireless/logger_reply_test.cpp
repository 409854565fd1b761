// Logger replies as octets arrive: gathering a reply split over reads,
// its "<" ">" enclosure, leftovers, and the member reading rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/text/json_text.h"
#include "application/wireless/logger_reply.h"

namespace {

using Outcome = ReplyAssembler::Outcome;

struct Case {
  const char* name;
  std::vector<std::string> reads;
  Outcome last;
  std::string trimmed;  // of the reply, when complete
  std::vector<std::string> following = {};  // replies kept from the same reads
};

TEST(LoggerReply, OctetsAreGatheredUntilTheyFormOneReply) {
  const std::vector<Case> cases = {
      {"enclosed", {R"(<{"a":1}>)"}, Outcome::complete, R"({"a":1})"},
      {"plain", {R"({"a":1})"}, Outcome::complete, R"({"a":1})"},
      {"text after the closing bracket", {R"(<{"a":1}>junk)"}, Outcome::complete, R"({"a":1})"},
      {"split inside a string", {R"(<{"a":"x)", R"(yz"}>)"}, Outcome::complete, R"({"a":"xyz"})"},
      {"split after the opening bracket", {"<", R"({"a":1}>)"}, Outcome::complete, R"({"a":1})"},
      {"one octet at a time", {"<", "{", "\"", "a", "\"", ":", "1", "}", ">"}, Outcome::complete, R"({"a":1})"},
      {"closing bracket of the last reply first", {">", R"(<{"b":2}>)"}, Outcome::complete, R"({"b":2})"},
      {"nothing between the brackets", {"<>"}, Outcome::complete, ""},
      {"not JSON", {R"(<{"a":nope}>)"}, Outcome::malformed, ""},
      {"text before the opening bracket", {R"(x<{"a":1}>)"}, Outcome::malformed, ""},
      {"two replies in one read", {R"({"a":1}{"b":2})"}, Outcome::complete, R"({"a":1})", {R"({"b":2})"}},
      {"two enclosed replies in one read", {R"(<{"a":1}><{"b":2}>)"}, Outcome::complete, R"({"a":1})",
       {R"({"b":2})"}},
      {"an enclosed reply after a plain one", {R"({"a":1} <{"b":2}>)"}, Outcome::complete, R"({"a":1})",
       {R"({"b":2})"}},
      {"brackets inside strings", {R"(<{"a":"}{"}{"b":"]"}>)"}, Outcome::complete, R"({"a":"}{"})",
       {R"({"b":"]"})"}},
      {"the end of one reply and the start of the next", {R"({"a":[1,)", R"(2]}{"b":2})"},
       Outcome::complete, R"({"a":[1,2]})", {R"({"b":2})"}},
      {"text after the closing bracket is dropped", {R"(<{"a":1}>junk{"b":2})"}, Outcome::complete, R"({"a":1})"},
      // Kept as an unrepresentable value: the reply's other values count.
      {"a number too large for a double", {R"(<{"data":[{"v":1e999}]}>)"}, Outcome::complete,
       R"({"data":[{"v":1e999}]})"},
      {"such a number before the rest has come", {R"(<{"data":[1e999)", "]}>"}, Outcome::complete,
       R"({"data":[1e999]})"},
      {"such a number and then not JSON", {R"(<{"data":[1e999,x)"}, Outcome::malformed, ""},
      // A text that holds the escape of NUL is refused with such a number,
      // but not for digits that the next read brings back within range.
      {"a read that ends in digits the next brings within a double's range",
       {R"(<{"a":"\u0000","v":1)" + std::string(400, '0'), R"(e-500}>)"}, Outcome::complete,
       R"({"a":"\u0000","v":1)" + std::string(400, '0') + R"(e-500})"},
      {"such a number and the escape of NUL", {R"(<{"a":"\u0000","v":1e999)"}, Outcome::malformed, ""},
      // After one such number, another stands as a key until more than a
      // blank follows it.
      {"such a number where a key stands", {"[1e999,{1e999", " "}, Outcome::needMore, ""},
      {"such a number where a key stands, then a colon", {"[1e999,{1e999", " :"}, Outcome::malformed, ""},
      {"still open", {R"(<{"a":[1,2)"}, Outcome::needMore, ""},
      {"still open but nested deeper than any reply", {"<" + std::string(100, '[')}, Outcome::malformed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyAssembler assembler(10240);
    Outcome outcome = Outcome::needMore;
    for (const std::string& read : c.reads) {
      outcome = assembler.add(read);
      if (outcome != Outcome::needMore) break;
    }
    ASSERT_EQ(outcome, c.last);
    if (outcome != Outcome::complete) continue;
    EXPECT_EQ(assembler.take().trimmed, c.trimmed);
    std::vector<std::string> following;
    while (assembler.holdsUnexamined() && assembler.add("") == Outcome::complete)
      following.push_back(assembler.take().trimmed);
    EXPECT_EQ(following, c.following);
  }
}

// A reply that is whole in one read is the same an octet a read.
TEST(LoggerReply, AReplySplitIntoOctetsIsTakenAsAWholeOne) {
  const std::vector<std::string> replies = {
      R"(<{"data":[{"time":"01-Mar-2026 00:00:00","ch_ext1":{"v":1e999,"s":"N"}},{"v":-2.5E-3}]}>)",
      R"(< ["\u0000", "\uD83D\uDE00", 1e-999, 12345678901234567890, true, null] >)",
      R"({"a":{"b":[[],{}]},"c":"}]>"})",
      R"(< "text in brackets" >)",
  };
  for (const std::string& text : replies) {
    SCOPED_TRACE(text);
    ReplyAssembler whole(10240);
    ASSERT_EQ(whole.add(text), Outcome::complete);
    const LoggerReply expected = whole.take();
    ReplyAssembler split(10240);
    // An object or array is whole at its closing bracket, before the ">".
    std::size_t i = 0;
    while (i < text.size() && split.add(text.substr(i, 1)) == Outcome::needMore) ++i;
    ASSERT_LT(i, text.size());
    const LoggerReply reply = split.take();
    EXPECT_EQ(reply.trimmed, expected.trimmed);
    EXPECT_EQ(reply.document, expected.document);
  }
}

// A reply is refused at the first read after which the parse of what came
// stops before its end, and for the reason the parse gives.
TEST(LoggerReply, AReplyIsRefusedAtTheFirstOctetNoOtherCanMend) {
  struct Case {
    std::string reply;
    std::size_t start;  // of its JSON text
  };
  const Case cases[] = {
      {R"(<{"data":[1e999,{"v":2},x]}>)", 1},
      {R"({"a":[1,2,3] "b"})", 0},
      {R"(< "abc" x>)", 2},
      {R"(<{"a":"\uDC00"}>)", 1},
      {R"([1e999,"\u0000"])", 0},
      {R"([1e999,{1e999 :1}])", 0},
      {R"(< trux>)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ReplyAssembler assembler(10240);
    std::size_t n = 1;
    for (; n <= c.reply.size(); ++n) {
      const Outcome outcome = assembler.add(c.reply.substr(n - 1, 1));
      if (outcome == Outcome::needMore) continue;
      ASSERT_EQ(outcome, Outcome::malformed);
      break;
    }
    ASSERT_LE(n, c.reply.size());
    const auto refusedAfter = [&](std::size_t octets) {
      try {
        parseLoggerReply(c.reply.substr(c.start, octets - c.start));
        return std::string();
      } catch (const JsonTextError& e) {
        return e.byte <= octets - c.start ? std::string(e.what()) : std::string();
      }
    };
    EXPECT_EQ(assembler.problem(), refusedAfter(n));
    EXPECT_EQ(refusedAfter(n - 1), "");
  }
}

// Fed an octet a read, a reply is looked at an octet at a time: the octets
// examined grow with its length, not with its square, as they would if each
// read scanned the reply from its start or checked all of it again. Its
// number is 1e-100 written with `zeros` zeros, and the text holds the escape
// of NUL, so each run of digits may still be a number beyond a double.
TEST(LoggerReply, AReplyFedAnOctetAReadIsExaminedOnceAnOctet) {
  struct Fed {
    std::size_t length;
    std::size_t examined;
  };
  const auto feed = [](std::size_t zeros) {
    const std::string reply = R"(<{"a":"\u0000","v":1)" + std::string(zeros, '0') + "e-" +
                              std::to_string(zeros + 100) + "}>";
    ReplyAssembler assembler(10240);
    const std::size_t before = jsonOctetsExamined;
    std::vector<nlohmann::json> taken;
    for (const char octet : reply) {
      const Outcome outcome = assembler.add(std::string_view(&octet, 1));
      if (outcome == Outcome::complete) taken.push_back(assembler.take().document);
      else EXPECT_EQ(outcome, Outcome::needMore) << assembler.problem();
    }
    const Fed fed{reply.size(), jsonOctetsExamined - before};
    EXPECT_EQ(taken.size(), 1u);
    if (taken.size() == 1) {
      EXPECT_EQ(taken[0]["a"], std::string(1, '\0'));
      EXPECT_EQ(taken[0]["v"], 1e-100);
    }
    return fed;
  };
  const Fed shorter = feed(400);
  const Fed longer = feed(4000);
  SCOPED_TRACE(std::to_string(shorter.examined) + " octets examined of " + std::to_string(shorter.length) + ", " +
               std::to_string(longer.examined) + " of " + std::to_string(longer.length));
  const double lengthGrowth = static_cast<double>(longer.length) / static_cast<double>(shorter.length);
  EXPECT_GE(shorter.examined, shorter.length);
  EXPECT_LT(static_cast<double>(longer.examined), 2 * lengthGrowth * static_cast<double>(shorter.examined));
}

TEST(LoggerReply, AReplyThatNeverCompletesEndsAtTheBufferSize) {
  ReplyAssembler assembler(16);
  EXPECT_EQ(assembler.add(R"({"a":"0123)"), Outcome::needMore);
  EXPECT_EQ(assembler.add("456789"), Outcome::tooLong);
}

TEST(LoggerReply, ZeroOctetsAreOctetsLikeAnyOther) {
  ReplyAssembler assembler(10240);
  // A zero inside the reply does not end it early: it makes it malformed.
  EXPECT_EQ(assembler.add(std::string("{\"a\":\0 1}", 9)), Outcome::malformed);
}

// A reply kept from an earlier read is taken whole before more arrives; one
// that is not whole yet waits for the next read.
TEST(LoggerReply, KeptOctetsWaitForTheRestOfTheirReply) {
  ReplyAssembler assembler(10240);
  ASSERT_EQ(assembler.add(R"(<{"alarm_ack":true}><{"wifi")"), Outcome::complete);
  EXPECT_EQ(assembler.take().raw, R"(<{"alarm_ack":true}>)");
  ASSERT_TRUE(assembler.holdsUnexamined());
  EXPECT_EQ(assembler.add(""), Outcome::needMore);
  EXPECT_FALSE(assembler.holdsUnexamined());
  ASSERT_EQ(assembler.add(R"(:"off"}>)"), Outcome::complete);
  EXPECT_EQ(assembler.take().raw, R"(<{"wifi":"off"}>)");
  EXPECT_FALSE(assembler.holdsUnexamined());
}

TEST(LoggerReply, MissingMembersReadAsNullAndWrongTypesRaise) {
  const nlohmann::json reply = nlohmann::json::parse(R"({"set":{"clk":{"save":true}},"n":3,"s":"x"})");
  EXPECT_TRUE(replyFlag(reply, {"set", "clk", "save"}));
  EXPECT_FALSE(replyFlag(reply, {"task", "start"}));
  EXPECT_TRUE(replyMember(reply, {"a", "b", "c"}).is_null());
  EXPECT_TRUE(replyMember(nullptr, {"a"}).is_null());
  EXPECT_THROW(replyMember(reply, {"n", "x"}), nlohmann::json::type_error);
  EXPECT_THROW(replyFlag(reply, {"s"}), nlohmann::json::type_error);
  EXPECT_THROW(replyMember(reply, {"a"}).get<std::string>(), nlohmann::json::type_error);
}

}  // namespace
