#include "application/wireless/logger_reply.h"

#include "application/device/json_text.h"

nlohmann::json parseLoggerReply(const std::string& text) { return parseJsonTextKeepingOverflow(text); }

void trimReply(std::string& text) {
  if (auto open = text.find('<'); open != std::string::npos) text.erase(open, 1);
  if (auto close = text.find('>'); close != std::string::npos) text.erase(close);
}

namespace {

constexpr std::size_t none = std::string::npos;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipBlanks(const std::string& text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// A reply never starts with ">" or blanks: those are what was left of the
// previous reply's enclosure when its read ended before them.
void dropLeftovers(std::string& received) {
  std::size_t start = 0;
  while (start < received.size() && (blank(received[start]) || received[start] == '>')) ++start;
  received.erase(0, start);
}

bool opensReply(char c) { return c == '<' || c == '{' || c == '['; }

struct ValueEnd {
  std::size_t end = none;  // one past the closing bracket; none while still open
  bool tooDeep = false;
};

// Where the object or array that starts at `from` closes.
ValueEnd endOfValue(const std::string& text, std::size_t from) {
  JsonBrackets brackets;
  for (std::size_t i = from; i < text.size(); ++i) {
    const std::size_t depth = brackets.step(text[i]);
    if (depth > maxJsonNesting) return {none, true};
    if (depth == 0) return {i + 1, false};
  }
  return {};
}

}  // namespace

ReplyAssembler::Outcome ReplyAssembler::fail(std::string why) {
  problem_ = std::move(why);
  received_.clear();
  return Outcome::malformed;
}

ReplyAssembler::Outcome ReplyAssembler::add(std::string_view octets) {
  unexamined_ = false;
  received_.append(octets);
  dropLeftovers(received_);
  if (received_.empty()) return Outcome::needMore;
  const bool enclosed = received_[0] == '<';
  const std::size_t start = skipBlanks(received_, enclosed ? 1 : 0);
  std::size_t length = none;  // of the reply, enclosure included
  std::string text;
  if (start < received_.size() && (received_[start] == '{' || received_[start] == '[')) {
    const ValueEnd value = endOfValue(received_, start);
    if (value.tooDeep) return fail("JSON nested deeper than " + std::to_string(maxJsonNesting) + " levels");
    if (value.end != none) {
      text = received_.substr(start, value.end - start);
      length = value.end;
      if (enclosed) {
        const std::size_t after = skipBlanks(received_, length);
        if (after < received_.size() && received_[after] == '>') length = after + 1;
      }
    }
  } else if (enclosed) {
    // "<>" holds nothing; any other text in brackets ends at its ">".
    if (const std::size_t close = received_.find('>'); close != none) {
      text = received_.substr(1, close - 1);
      length = close + 1;
    }
  } else {
    text = received_;
    trimReply(text);
    length = received_.size();
  }
  if (length == none) {
    // Still open; an error before the end of what came cannot be mended by
    // more octets.
    try {
      parseLoggerReply(received_.substr(start));
    } catch (const JsonTextError& e) {
      if (e.byte <= received_.size() - start) return fail(e.what());
    }
    if (received_.size() < limit_) return Outcome::needMore;
    received_.clear();
    return Outcome::tooLong;
  }
  LoggerReply reply{received_.substr(0, length), text, nullptr};
  if (text.find_first_not_of(" \t\r\n") != none) {
    try {
      reply.document = parseLoggerReply(text);
    } catch (const JsonTextError& e) {
      return fail(e.what());
    }
  }
  received_.erase(0, length);
  dropLeftovers(received_);
  // Text after a reply's ">" begins no reply: dropped, as it always was.
  if (!received_.empty() && !opensReply(received_[0])) received_.clear();
  unexamined_ = !received_.empty();
  ready_ = std::move(reply);
  return Outcome::complete;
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
