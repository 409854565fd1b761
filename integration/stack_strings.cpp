/*
 * Moves text between std::string and the stack's frString layout, an 8-octet header with its text
 * right behind it. setStackString fills the fixed 80-octet record without splitting a UTF-8
 * character, StackString allocates a zeroed block sized to its text, and stackStringToCString
 * reads len octets back, stopping at a NUL.
 */
#include "integration/stack_strings.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Where a text cut at `limit` octets ends without splitting a UTF-8
// sequence: continuation octets (10xxxxxx) at the cut go with the character
// they continue.
size_t utf8Cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void setStackString(FRRCString& record, const std::string& text) {
  const size_t n = utf8Cut(text, sizeof record.crs);
  std::memcpy(record.crs, text.data(), n);
  record.frs.len = static_cast<dword>(n);
  record.frs.codepage = 0;
  record.frs.charset = 0;
  record.frs.resv = 0;
}

// The () zero-fills the block, so charset is 0 and a NUL follows the text.
StackString::StackString(const std::string& text) : block_(new octet[sizeof(frString) + text.size() + 1]()) {
  frString* header = get();
  header->len = static_cast<dword>(text.size());
  std::memcpy(block_.get() + sizeof(frString), text.data(), text.size());
}

std::string stackStringToCString(const frString* fs) {
  const char* text = reinterpret_cast<const char*>(fs) + sizeof(frString);
  const void* nul = std::memchr(text, '\0', fs->len);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : fs->len;
  return std::string(text, n);
}

std::string toLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
