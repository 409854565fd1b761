#include "application/wireless/logger_reply.h"

#include <algorithm>

#include "application/text/json_characters.h"
#include "application/text/json_text.h"

nlohmann::json parseLoggerReply(const std::string& text) { return parseJsonTextKeepingOverflow(text); }

void trimReply(std::string& text) {
  if (auto open = text.find('<'); open != std::string::npos) text.erase(open, 1);
  if (auto close = text.find('>'); close != std::string::npos) text.erase(close);
}

namespace {

constexpr std::size_t none = std::string::npos;

std::size_t skipBlanks(const std::string& text, std::size_t at) {
  while (at < text.size() && jsonBlank(text[at])) ++at;
  return at;
}

// A reply never starts with ">" or blanks: those are what was left of the
// previous reply's enclosure when its read ended before them.
void dropLeftovers(std::string& received) {
  std::size_t start = 0;
  while (start < received.size() && (jsonBlank(received[start]) || received[start] == '>')) ++start;
  received.erase(0, start);
}

bool opensReply(char c) { return c == '<' || c == '{' || c == '['; }

}  // namespace

ReplyAssembler::Outcome ReplyAssembler::fail(std::string why) {
  problem_ = std::move(why);
  received_.clear();
  framing_ = {};
  return Outcome::malformed;
}

ReplyAssembler::Outcome ReplyAssembler::add(std::string_view octets) {
  unexamined_ = false;
  received_.append(octets);
  dropLeftovers(received_);
  if (received_.empty()) return Outcome::needMore;
  ReplyEnd end = findEnd();
  if (end.tooDeep) return fail("JSON nested deeper than " + std::to_string(maxJsonNesting) + " levels");
  if (end.length == none) return stillOpen();
  LoggerReply reply{received_.substr(0, end.length), std::move(end.text), nullptr};
  if (skipBlanks(reply.trimmed, 0) < reply.trimmed.size()) {
    try {
      reply.document = parseLoggerReply(reply.trimmed);
    } catch (const JsonTextError& e) {
      return fail(e.what());
    }
  }
  received_.erase(0, end.length);
  framing_ = {};
  dropLeftovers(received_);
  // Text after a reply's ">" begins no reply: dropped, as it always was.
  if (!received_.empty() && !opensReply(received_[0])) received_.clear();
  unexamined_ = !received_.empty();
  ready_ = std::move(reply);
  return Outcome::complete;
}

// Goes on from the octets looked at before: a reply that comes an octet a
// read costs no more than one that comes whole.
ReplyAssembler::ReplyEnd ReplyAssembler::findEnd() {
  const bool enclosed = received_[0] == '<';
  Framing& f = framing_;
  if (f.start == none) {
    const std::size_t from = std::max<std::size_t>(f.scanned, enclosed ? 1 : 0);
    f.scanned = skipBlanks(received_, from);
    jsonOctetsExamined += f.scanned - from;
    if (f.scanned == received_.size()) return {};
    f.start = f.scanned;
  }
  if (received_[f.start] == '{' || received_[f.start] == '[') {
    // The object or array ends where its bracket closes.
    for (; f.scanned < received_.size(); ++f.scanned) {
      ++jsonOctetsExamined;
      const std::size_t depth = f.brackets.step(received_[f.scanned]);
      if (depth > maxJsonNesting) return {"", none, true};
      if (depth > 0) continue;
      const std::size_t valueEnd = f.scanned + 1;
      std::size_t length = valueEnd;
      if (enclosed) {
        const std::size_t after = skipBlanks(received_, valueEnd);
        if (after < received_.size() && received_[after] == '>') length = after + 1;
      }
      return {received_.substr(f.start, valueEnd - f.start), length, false};
    }
    return {};
  }
  if (enclosed) {
    // "<>" holds nothing; any other text in brackets ends at its ">".
    const std::size_t close = received_.find('>', f.scanned);
    jsonOctetsExamined += (close == none ? received_.size() : close + 1) - f.scanned;
    if (close == none) {
      f.scanned = received_.size();
      return {};
    }
    return {received_.substr(1, close - 1), close + 1, false};
  }
  std::string text = received_;
  trimReply(text);
  return {std::move(text), received_.size(), false};
}

ReplyAssembler::Outcome ReplyAssembler::stillOpen() {
  // An error before the end of what came cannot be mended by more octets.
  // The octets are parsed for it only once they can no longer become JSON,
  // for the library's description of the error.
  Framing& f = framing_;
  if (f.start != none) {
    f.prefix.take(std::string_view(received_).substr(f.start + f.checked));
    f.checked = received_.size() - f.start;
    if (f.prefix.refused()) {
      try {
        parseLoggerReply(received_.substr(f.start));
      } catch (const JsonTextError& e) {
        if (e.byte <= received_.size() - f.start) return fail(e.what());
      }
    }
  }
  if (received_.size() < limit_) return Outcome::needMore;
  received_.clear();
  framing_ = {};
  return Outcome::tooLong;
}

LoggerReply ReplyAssembler::take() { return std::move(ready_); }

nlohmann::json replyMember(const nlohmann::json& document, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &document;
  for (const char* key : path) {
    if (at->is_null()) return nullptr;
    if (!at->is_object()) static_cast<void>(at->at(key));  // raises the type error
    auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return *at;
}

bool replyFlag(const nlohmann::json& document, std::initializer_list<const char*> path) {
  nlohmann::json value = replyMember(document, path);
  return value.is_null() ? false : value.get<bool>();
}
