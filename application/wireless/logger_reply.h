#pragma once

// Logger replies. A reply is one JSON text, optionally enclosed in "<" and
// ">"; nothing frames it on the wire, so it may arrive in several reads, a
// read may end just before its ">", and a read may hold the end of one reply
// and the next one (a logger answers two commands written back to back in one
// write). ReplyAssembler takes one reply at a time from the front of what was
// received: an object or array ends where its outermost bracket closes
// (brackets inside strings do not count); anything else ends at its ">" or the
// end of the read. Octets after a reply are kept for the next reply awaited;
// what cannot begin a reply (text after the ">") is dropped. Only the octets
// received count, whatever they hold, and no more than the receive buffer's
// size are held at once. How a reply is split into reads does not change
// what it costs: a read looks only at the octets it brought (each counted in
// jsonOctetsExamined, json_text_prefix.h), and a reply is parsed once, when
// it is whole, or when what came of it can no longer become JSON
// (JsonTextPrefix), for the parse's description of why.
//
// Reading a reply: a member missing on the path reads as JSON null; a value
// that a handler needs as text, number or boolean and that is null or of
// another type raises the JSON library's type error, which ends that
// logger's connection only.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/text/json_text.h"
#include "application/text/json_text_prefix.h"

// The one parse of logger replies: parseJsonTextKeepingOverflow (strict
// JSON, nothing but blanks after it, nested at most maxJsonNesting deep; a
// number too large for a double is kept as an unrepresentable number, so one
// impossible reading does not cost the reply's other records). Raises
// JsonTextError.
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

  // Adds received octets (none: looks again at the octets kept) and says
  // whether what is held now begins with one whole reply.
  Outcome add(std::string_view octets);
  // The reply after `complete`; octets received after it stay for the next.
  LoggerReply take();
  // Octets kept after the last reply taken that have not been looked at:
  // the next reply may already be among them.
  bool holdsUnexamined() const { return unexamined_; }
  // Why the octets were `malformed`.
  const std::string& problem() const { return problem_; }

 private:
  // How far the reply at the front of received_ has been looked at, so that
  // a read looks only at the octets it brought.
  struct Framing {
    std::size_t start = std::string::npos;  // of its JSON text, after "<" and blanks; npos while none came
    std::size_t scanned = 0;                // octets of received_ looked at for its end
    JsonBrackets brackets;                  // of the text from start, when it opens with a bracket
    JsonTextPrefix prefix;                  // of the text from start, its first `checked` octets
    std::size_t checked = 0;
  };
  struct ReplyEnd {
    std::string text;                        // without the enclosure
    std::size_t length = std::string::npos;  // of the reply, enclosure included; npos while open
    bool tooDeep = false;
  };

  ReplyEnd findEnd();
  Outcome stillOpen();
  Outcome fail(std::string why);

  std::size_t limit_;
  std::string received_;
  Framing framing_;
  std::string problem_;
  LoggerReply ready_;
  bool unexamined_ = false;
};

// The member at `path`, or null when one along the path is missing; raises
// the JSON library's type error when one along the path is not an object.
nlohmann::json replyMember(const nlohmann::json& document, std::initializer_list<const char*> path);
// A confirmation: the boolean at `path`, false for null.
bool replyFlag(const nlohmann::json& document, std::initializer_list<const char*> path);
