#include "application/logger_reply.h"

#include "application/device/json_text.h"

nlohmann::json parseLoggerReply(const std::string& text) { return parseJsonText(text); }

void trimReply(std::string& text) {
  if (auto open = text.find('<'); open != std::string::npos) text.erase(open, 1);
  if (auto close = text.find('>'); close != std::string::npos) text.erase(close);
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A reply never starts with ">" or blanks: those are what was left of the
// previous reply's enclosure when its read ended before them.
void dropLeftovers(std::string& received) {
  std::size_t start = 0;
  while (start < received.size() && (blank(received[start]) || received[start] == '>')) ++start;
  received.erase(0, start);
}

}  // namespace

ReplyAssembler::Outcome ReplyAssembler::add(std::string_view octets) {
  received_.append(octets);
  dropLeftovers(received_);
  if (received_.empty()) return Outcome::needMore;
  const std::size_t open = received_.find('<');
  const bool enclosureClosed = open != std::string::npos && received_.find('>', open) != std::string::npos;
  std::string text = received_;
  trimReply(text);
  LoggerReply reply{received_, text, nullptr};
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // "<>": a reply with nothing in it; "<" alone: the rest is on its way.
    if (enclosureClosed) ready_ = std::move(reply);
  } else {
    try {
      reply.document = parseLoggerReply(text);
      ready_ = std::move(reply);
    } catch (const JsonTextError& e) {
      // An error past the end of the text means the rest has yet to come.
      if (e.byte <= text.size()) {
        problem_ = e.what();
        received_.clear();
        return Outcome::malformed;
      }
    }
  }
  if (ready_) {
    std::size_t close = open == std::string::npos ? std::string::npos : received_.find('>', open);
    trailing_ = close != std::string::npos &&
                received_.find_first_not_of(" \t\r\n", close + 1) != std::string::npos;
    received_.clear();
    return Outcome::complete;
  }
  if (received_.size() >= limit_) {
    received_.clear();
    return Outcome::tooLong;
  }
  return Outcome::needMore;
}

LoggerReply ReplyAssembler::take() {
  LoggerReply reply = std::move(*ready_);
  ready_.reset();
  return reply;
}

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
