#pragma once

// Logger replies. A reply is one JSON text, optionally enclosed in "<" and
// ">"; nothing frames it on the wire, so it may arrive in several reads, or a
// read may end just before its ">". ReplyAssembler gathers the octets until
// they form one reply (or cannot), bounded by the receive buffer; only the
// octets received count, whatever they hold.
//
// Reading a reply: a member missing on the path reads as JSON null; a value
// that a handler needs as text, number or boolean and that is null or of
// another type raises the JSON library's type error, which ends that
// logger's connection only.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The one parse of logger replies: parseJsonText (strict JSON, nothing but
// blanks after it, nested at most maxJsonNesting deep). Raises JsonTextError.
nlohmann::json parseLoggerReply(const std::string& text);

// Removes the first "<" and cuts the text at the first ">" after that.
void trimReply(std::string& text);

struct LoggerReply {
  std::string raw;      // as received, enclosure included
  std::string trimmed;  // without the enclosure
  nlohmann::json document;  // null when the trimmed text is empty
};

class ReplyAssembler {
 public:
  enum class Outcome { needMore, complete, malformed, tooLong };

  explicit ReplyAssembler(std::size_t limit) : limit_(limit) {}

  // Adds received octets and says whether they now hold one whole reply.
  Outcome add(std::string_view octets);
  // The reply after `complete`; the assembler then starts afresh, dropping
  // anything received after the reply.
  LoggerReply take();
  // Why the octets were `malformed`.
  const std::string& problem() const { return problem_; }
  // Whether octets followed the last reply taken in the same read.
  bool hadTrailingOctets() const { return trailing_; }

 private:
  std::size_t limit_;
  std::string received_;
  std::string problem_;
  std::optional<LoggerReply> ready_;
  bool trailing_ = false;
};

// The member at `path`, or null when one along the path is missing; raises
// the JSON library's type error when one along the path is not an object.
nlohmann::json replyMember(const nlohmann::json& document, std::initializer_list<const char*> path);
// A confirmation: the boolean at `path`, false for null.
bool replyFlag(const nlohmann::json& document, std::initializer_list<const char*> path);
