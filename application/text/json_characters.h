#pragma once

// The octets to which JSON gives a meaning of their own, as the JSON library
// reads them. Each is tested by value, whatever the locale: only the ASCII
// digits are digits, and only these four octets are white space.

// 0 to 9.
constexpr bool jsonDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Space, tab, line feed and carriage return: the white space JSON allows
// between tokens.
constexpr bool jsonBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of a hex digit of a \u escape, in either case; -1 for any other
// octet.
constexpr int jsonHexValue(unsigned char c) {
  if (jsonDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
