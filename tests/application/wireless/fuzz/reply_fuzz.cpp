// libFuzzer target over the receiving of logger replies: JsonTextPrefix and
// ReplyAssembler fed a text in reads split where the input says, against the
// JSON library's parse of the whole text. A reply is lost when the library
// takes the text but the prefix, after some read, calls it refused, or the
// assembler refuses it, never completes it, or completes another document.
// A reply the assembler completes must be one the library takes, with the
// same document, or the empty reply of an enclosure with nothing in it. Two
// refusals are the gateway's own: a text nested deeper than maxJsonNesting,
// which the assembler must refuse (the prefix counts the brackets of every
// octet, those after a NUL that ends the text too, as the parse does), and a
// number beyond a double, which the library refuses and the reply parse
// keeps (its tests are json_text_test.cpp's).
//
// Input: one octet of flags (bit 0: the text enclosed in "<" and ">"; bits 1
// to 4: how many read lengths follow), the read lengths (an octet each, the
// length less 1, used in turn for as long as the text lasts; none: one
// read), then the text. The assembler is fed only texts whose first octet
// other than a blank is "{" or "[": any other reply ends at the end of its
// read or at a ">", which no split of it keeps.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/text/json_text.h"
#include "application/text/json_text_prefix.h"
#include "application/wireless/logger_reply.h"

namespace {

constexpr std::size_t kLimit = 10240;  // the logger connection's receive buffer

void fault(const char* what, std::string_view text) {
  fprintf(stderr, "%s: ", what);
  fwrite(text.data(), 1, text.size(), stderr);
  fputc('\n', stderr);
  abort();
}

enum class Verdict { takes, beyondDouble, refuses };

struct Library {
  Verdict verdict;
  nlohmann::json document;
};

Library library(const std::string& text) {
  try {
    return {Verdict::takes, nlohmann::json::parse(text)};
  } catch (const nlohmann::json::out_of_range& e) {
    if (e.id == 406) return {Verdict::beyondDouble, nullptr};
    fault("the library raised an unexpected range error", text);
  } catch (const nlohmann::json::parse_error&) {
  }
  return {Verdict::refuses, nullptr};
}

std::size_t bracketDepth(const std::string& text) {
  JsonBrackets brackets;
  std::size_t deepest = 0;
  for (const char c : text) deepest = std::max(deepest, brackets.step(c));
  return deepest;
}

std::size_t depth(const nlohmann::json& document) {
  std::size_t deepest = 0;
  if (document.is_structured())
    for (const auto& member : document) deepest = std::max(deepest, depth(member));
  return document.is_structured() ? deepest + 1 : 0;
}

// The reads of `stream`: the lengths in turn, the last read cut at its end.
std::vector<std::string_view> reads(std::string_view stream, const std::vector<std::size_t>& lengths) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
    const std::size_t n = lengths.empty() ? stream.size() : lengths[i % lengths.size()];
    out.push_back(stream.substr(at, n));
    at += out.back().size();
  }
  return out;
}

void checkPrefix(const std::string& text, const std::vector<std::size_t>& lengths, bool mustTake) {
  JsonTextPrefix prefix;
  for (std::string_view read : reads(text, lengths)) {
    prefix.take(read);
    if (mustTake && prefix.refused()) fault("the prefix refused a text the library takes", text);
  }
}

// A completed reply: the library takes it, with the same document. An
// enclosure with nothing but blanks in it ("<>") is the empty reply, whose
// document is null.
void checkReply(const LoggerReply& reply) {
  if (reply.trimmed.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (!reply.document.is_null()) fault("an empty reply with a document", reply.trimmed);
    return;
  }
  const Library again = library(reply.trimmed);
  if (again.verdict == Verdict::refuses) fault("a completed reply that the library refuses", reply.trimmed);
  if (again.verdict == Verdict::takes && again.document != reply.document)
    fault("a completed reply whose document is not the library's", reply.trimmed);
}

// Feeds the reads and checks every reply completed: the library takes it,
// with the same document. A text the library takes must come whole as the
// first reply, with the library's document (what may follow its value, blanks
// or octets after a NUL, is the next reply's); one nested too deep must be
// refused.
void checkAssembler(const std::string& text, const std::string& stream, const std::vector<std::size_t>& lengths,
                    const Library& whole, bool mustTake, bool mustRefuse) {
  ReplyAssembler assembler(kLimit);
  std::vector<LoggerReply> taken;
  bool refused = false;
  for (std::string_view read : reads(stream, lengths)) {
    ReplyAssembler::Outcome outcome = assembler.add(read);
    while (outcome == ReplyAssembler::Outcome::complete) {
      taken.push_back(assembler.take());
      checkReply(taken.back());
      outcome = assembler.holdsUnexamined() ? assembler.add("") : ReplyAssembler::Outcome::needMore;
    }
    if (outcome != ReplyAssembler::Outcome::needMore) refused = true;
    if (refused || (mustTake && !taken.empty())) break;
  }
  if (mustRefuse && !refused) fault("a reply nested too deep was not refused", text);
  if (!mustTake) return;
  if (refused) fault("the assembler refused a reply the library takes", text);
  if (taken.empty()) fault("a reply the library takes never completed", text);
  if (taken[0].document != whole.document) fault("a reply completed with another document", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool enclosed = data[0] & 1;
  const std::size_t count = std::min<std::size_t>((data[0] >> 1) & 0x0F, size - 1);
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count; ++i) lengths.push_back(data[1 + i] + 1u);
  const std::string text(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  const Library whole = library(text);
  const bool takes = whole.verdict == Verdict::takes;
  checkPrefix(text, lengths, takes && bracketDepth(text) <= maxJsonNesting);

  const bool deep = takes && depth(whole.document) > maxJsonNesting;
  const bool mustTake = takes && !deep;

  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || (text[first] != '{' && text[first] != '[')) return 0;
  const std::string stream = enclosed ? "<" + text + ">" : text;
  checkAssembler(text, stream, lengths, whole, mustTake, deep);
  return 0;
}
