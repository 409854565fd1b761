/*
 * Follows a JSON text octet by octet as a small state machine. step hands each octet to the reader
 * of the token in progress (string, escape, hex digits, UTF-8, literal or number), and each
 * complete token goes through finish, which checks it against expect_ and moves expect_ and
 * containers_ on. Beside the grammar, brackets_, escapeMatched_ and range_ repeat the checks that
 * parseJsonTextKeepingOverflow makes around the parse. A fault sets refused_ for good, after which
 * take looks at no further octet; refused() adds the faults that depend on where the octets end.
 */
#include "application/text/json_text_prefix.h"

#include "application/text/json_characters.h"
#include "application/text/utf8.h"

void JsonTextPrefix::take(std::string_view octets) {
  std::size_t taken = 0;
  while (taken < octets.size() && !refused_) step(static_cast<unsigned char>(octets[taken++]));
  // Counts only the octets stepped, so octets after a refusal cost nothing.
  jsonOctetsExamined += taken;
}

bool JsonTextPrefix::refused() const {
  // An earlier number beyond a double in a value's place, with a NUL escape anywhere in the text,
  // before or after it, refuses the text whatever follows.
  if (refused_ || (beyondDouble_ && holdsNulEscape_)) return true;
  // The library reads a number that the text ends in as one that ends there.
  if (reading_ != Reading::number || !jsonNumberComplete(number_)) return false;
  // An out-of-place number that the text may end in is refused now, unless it may still stand as a
  // marked key, which endNumber judges at its next token.
  if (outOfPlace_) return !standsAsKey();
  // In place, beyond a double in a text that holds the NUL escape, once no
  // digit to come can bring it back.
  return holdsNulEscape_ && range_.inPositiveExponent() && range_.beyondDouble();
}

void JsonTextPrefix::step(unsigned char c) {
  // The depth check and the escape search below run on every octet, inside strings and after a NUL
  // has ended the value too, because the parse checks the depth and looks for the escape over the
  // whole text.
  if (brackets_.step(static_cast<char>(c)) > maxJsonNesting) {
    refused_ = true;
    return;
  }
  // A mismatch restarts the match at 1 when the octet is a backslash, the escape's only one, and
  // at 0 otherwise: for two backslashes followed by u0000, the second backslash leaves the count
  // at 1 and the next five octets bring it to 6.
  escapeMatched_ = c == static_cast<unsigned char>(nulEscape[escapeMatched_]) ? escapeMatched_ + 1 : c == '\\';
  if (escapeMatched_ == nulEscape.size()) {
    holdsNulEscape_ = true;
    escapeMatched_ = 0;
  }
  switch (reading_) {
    case Reading::start:
      if (c == 0xEF) {
        reading_ = Reading::byteOrderMark;
        bomOctets_ = 1;
        return;
      }
      reading_ = Reading::between;
      return startToken(c);
    case Reading::byteOrderMark:
      if (c != (bomOctets_ == 1 ? 0xBB : 0xBF)) {
        refused_ = true;
      } else if (++bomOctets_ == 3) {
        reading_ = Reading::between;
      }
      return;
    case Reading::between:
      return startToken(c);
    case Reading::string:
      return stringOctet(c);
    case Reading::escape:
      return escapeOctet(c);
    case Reading::hex:
      return hexDigit(c);
    case Reading::lowSurrogate:
    case Reading::lowSurrogateU:
      return surrogateOctet(c);
    case Reading::utf8:
      return utf8Octet(c);
    case Reading::literal:
      return literalOctet(c);
    case Reading::number:
      return numberOctet(c);
    case Reading::ended:
      return;
  }
}

void JsonTextPrefix::startToken(unsigned char c) {
  if (jsonBlank(c)) return;
  switch (c) {
    case '[':
      return oneOctetToken(Token::openArray);
    case '{':
      return oneOctetToken(Token::openObject);
    case ']':
      return oneOctetToken(Token::closeArray);
    case '}':
      return oneOctetToken(Token::closeObject);
    case ':':
      return oneOctetToken(Token::colon);
    case ',':
      return oneOctetToken(Token::comma);
    case '"':
      return begin(Token::string, Reading::string);
    case 't':
      literalRest_ = "rue";
      return begin(Token::scalar, Reading::literal);
    case 'f':
      literalRest_ = "alse";
      return begin(Token::scalar, Reading::literal);
    case 'n':
      literalRest_ = "ull";
      return begin(Token::scalar, Reading::literal);
    case '\0':
      // The library takes NUL for the end of the text.
      if (expect_ == Expect::end)
        reading_ = Reading::ended;
      else
        refused_ = true;
      return;
    default:
      break;
  }
  // Any other octet can only begin a number; one that the number grammar refuses here is refused.
  number_ = jsonNumberAfter(JsonNumberState::none, c);
  if (number_ == JsonNumberState::refused) {
    refused_ = true;
    return;
  }
  range_ = {};
  range_.take(number_, static_cast<char>(c));
  begin(Token::scalar, Reading::number);
}

void JsonTextPrefix::stringOctet(unsigned char c) {
  if (c == '"') {
    reading_ = Reading::between;
    return finish(Token::string);
  }
  if (c == '\\') {
    reading_ = Reading::escape;
    return;
  }
  if (c < 0x20) {
    refused_ = true;  // a control character must be escaped
    return;
  }
  if (c < 0x80) return;
  // The library takes in a string the UTF-8 that toValidUtf8 keeps.
  const Utf8Lead lead = utf8Lead(c);
  if (lead.length == 0) {
    refused_ = true;
    return;
  }
  reading_ = Reading::utf8;
  // The first continuation must lie in the lead's own range; utf8Octet then widens the range to 80
  // to BF for the rest.
  continuations_ = lead.length - 1;
  low_ = lead.secondLow;
  high_ = lead.secondHigh;
}

void JsonTextPrefix::escapeOctet(unsigned char c) {
  if (c == 'u') {
    reading_ = Reading::hex;
    hexDigits_ = 0;
    codePoint_ = 0;
    secondHalf_ = false;
  } else if (std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) != std::string_view::npos) {
    reading_ = Reading::string;
  } else {
    refused_ = true;
  }
}

// After a high surrogate, a backslash, "u" and a low one must follow.
void JsonTextPrefix::surrogateOctet(unsigned char c) {
  if (reading_ == Reading::lowSurrogate && c == '\\') {
    reading_ = Reading::lowSurrogateU;
  } else if (reading_ == Reading::lowSurrogateU && c == 'u') {
    reading_ = Reading::hex;
    hexDigits_ = 0;
    codePoint_ = 0;
    secondHalf_ = true;
  } else {
    refused_ = true;
  }
}

void JsonTextPrefix::utf8Octet(unsigned char c) {
  if (c < low_ || c > high_) {
    refused_ = true;
    return;
  }
  low_ = 0x80;
  high_ = 0xBF;
  if (--continuations_ == 0) reading_ = Reading::string;
}

void JsonTextPrefix::hexDigit(unsigned char c) {
  const int value = jsonHexValue(c);
  if (value < 0) {
    refused_ = true;
    return;
  }
  codePoint_ = codePoint_ * 16 + static_cast<unsigned>(value);
  if (++hexDigits_ < 4) return;
  const bool high = codePoint_ >= 0xD800 && codePoint_ <= 0xDBFF;
  const bool low = codePoint_ >= 0xDC00 && codePoint_ <= 0xDFFF;
  // A low surrogate must follow a high one, and only follow one.
  if (secondHalf_ != low) {
    refused_ = true;
    return;
  }
  reading_ = high ? Reading::lowSurrogate : Reading::string;
}

void JsonTextPrefix::literalOctet(unsigned char c) {
  // literalRest_ points into the rest of "true", "false" or "null"; its terminating NUL marks the
  // literal complete at its last letter.
  if (c != static_cast<unsigned char>(*literalRest_)) {
    refused_ = true;
  } else if (*++literalRest_ == '\0') {
    reading_ = Reading::between;
    finish(Token::scalar);
  }
}

void JsonTextPrefix::numberOctet(unsigned char c) {
  const JsonNumberState next = jsonNumberAfter(number_, c);
  if (next == JsonNumberState::refused) {
    refused_ = true;
    return;
  }
  // The octet after a number completes it and is then read again as the start of the next token;
  // the depth check and escape search already counted it in step.
  if (next == JsonNumberState::ended) {
    endNumber();
    return startToken(c);
  }
  number_ = next;
  range_.take(next, static_cast<char>(c));
}

void JsonTextPrefix::endNumber() {
  reading_ = Reading::between;
  if (outOfPlace_ && standsAsKey()) {
    // A colon after it would leave it unmarked; anything else is out of place.
    expect_ = Expect::nothing;
    return;
  }
  // beyondDouble_ records only numbers in a value's place, the ones the parse marks; an
  // out-of-place one is refused by finish just after.
  if (!outOfPlace_ && range_.beyondDouble()) beyondDouble_ = true;
  finish(Token::scalar);
}

// Once the plain parse has stopped at a number beyond a double, every other
// such number not followed by a colon is marked, as a string, even where a
// key stands.
bool JsonTextPrefix::standsAsKey() const {
  // All three must hold: a number within range, or one with no earlier overflow before it, stays a
  // number and so is out of place as a key.
  return beyondDouble_ && (expect_ == Expect::key || expect_ == Expect::keyOrClose) && range_.beyondDouble();
}

void JsonTextPrefix::oneOctetToken(Token token) {
  outOfPlace_ = !fits(token);
  finish(token);
}

void JsonTextPrefix::begin(Token token, Reading reading) {
  // Whether the token fits is judged against expect_ at its first octet, and held in outOfPlace_
  // until the token completes and finish acts on it.
  outOfPlace_ = !fits(token);
  reading_ = reading;
}

void JsonTextPrefix::finish(Token token) {
  if (outOfPlace_) {
    refused_ = true;
    return;
  }
  switch (token) {
    case Token::openArray:
    case Token::openObject:
      containers_.push_back(token == Token::openArray ? '[' : '{');
      expect_ = token == Token::openArray ? Expect::valueOrClose : Expect::keyOrClose;
      return;
    case Token::closeArray:
    case Token::closeObject:
      // containers_ is never empty here: fits lets a close bracket through only under
      // valueOrClose, keyOrClose or commaOrClose, which are set only inside a container.
      containers_.pop_back();
      return afterValue();
    case Token::colon:
      expect_ = Expect::value;
      return;
    case Token::comma:
      expect_ = containers_.back() == '[' ? Expect::value : Expect::key;
      return;
    case Token::string:
      if (expect_ == Expect::key || expect_ == Expect::keyOrClose) {
        expect_ = Expect::colon;
        return;
      }
      return afterValue();
    case Token::scalar:
      return afterValue();
  }
}

bool JsonTextPrefix::fits(Token token) const {
  const bool value = token == Token::openArray || token == Token::openObject || token == Token::string ||
                     token == Token::scalar;
  switch (expect_) {
    case Expect::value:
      return value;
    case Expect::valueOrClose:
      return value || token == Token::closeArray;
    case Expect::key:
      return token == Token::string;
    case Expect::keyOrClose:
      return token == Token::string || token == Token::closeObject;
    case Expect::colon:
      return token == Token::colon;
    case Expect::commaOrClose:
      return token == Token::comma || token == (containers_.back() == '[' ? Token::closeArray : Token::closeObject);
    case Expect::end:
    case Expect::nothing:
      return false;
  }
  return false;
}

// A value that closes the outermost container, or stands alone, leaves only the end: any further
// token is out of place, while blanks and a NUL are still taken.
void JsonTextPrefix::afterValue() { expect_ = containers_.empty() ? Expect::end : Expect::commaOrClose; }
