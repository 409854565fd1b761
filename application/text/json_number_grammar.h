#pragma once

// The grammar of a JSON number, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
// read one octet at a time as the JSON library's reader reads it. Every
// reader of numbers in the toolkit drives this one table: JsonTextPrefix, an
// octet at a time as a text arrives; jsonNumberLength, over a whole text, for
// parseJsonTextKeepingOverflow's search for numbers beyond a double; and,
// told by them where each octet stands, JsonNumberRange.
//
// From where the octets taken so far stand, the next octet either goes on
// with the number (the state it leads to), ends it (`ended`: the number stops
// before that octet, which the library reads as the start of what follows),
// or refuses it (`refused`: the number can neither stop where it stands nor
// go on with that octet, as "-" before "x" or "1." before "e"). A number that
// stops where it stands is one the library takes only when
// jsonNumberComplete says so ("1e" and "-" are not).
//
//   JsonNumberState state = JsonNumberState::none;
//   for (char c : text) {
//     const JsonNumberState next = jsonNumberAfter(state, c);
//     if (next == JsonNumberState::ended || next == JsonNumberState::refused) break;
//     state = next;
//   }
//   const bool number = jsonNumberComplete(state);

#include <array>
#include <cstddef>
#include <string_view>

enum class JsonNumberState : unsigned char {
  none,            // no octet taken
  minus,           // the sign
  zero,            // a 0 that is all of the integer part
  integer,         // in the integer part, which began with 1 to 9
  point,           // the decimal point
  fraction,        // in the digits after the point
  exponent,        // "e" or "E"
  exponentSign,    // "+" or "-" after it
  exponentDigits,  // in the exponent's digits
  ended,           // the octet is not part of the number, which ends before it
  refused,         // the number cannot end before the octet, nor take it
};

// The state that the octet `c` leads to from `from`, which is neither
// `ended` nor `refused`.
inline JsonNumberState jsonNumberAfter(JsonNumberState from, unsigned char c) {
  // The classes of octets the grammar tells apart: the columns of `steps`.
  enum Class : unsigned char { zeroDigit, otherDigit, exponentMark, plusSign, minusSign, decimalPoint, other };
  static constexpr std::array<Class, 256> classes = [] {
    std::array<Class, 256> table{};
    table.fill(other);
    table['0'] = zeroDigit;
    for (int digit = '1'; digit <= '9'; ++digit) table[digit] = otherDigit;
    table['e'] = table['E'] = exponentMark;
    table['+'] = plusSign;
    table['-'] = minusSign;
    table['.'] = decimalPoint;
    return table;
  }();
  using enum JsonNumberState;
  // From each state before `ended` (the rows), by the class of the octet.
  static constexpr JsonNumberState steps[][7] = {
      //                   0               1-9             e E       +             -             .        other
      /* none */           {zero,           integer,        refused,  refused,      minus,        refused, refused},
      /* minus */          {zero,           integer,        refused,  refused,      refused,      refused, refused},
      /* zero */           {ended,          ended,          exponent, ended,        ended,        point,   ended},
      /* integer */        {integer,        integer,        exponent, ended,        ended,        point,   ended},
      /* point */          {fraction,       fraction,       refused,  refused,      refused,      refused, refused},
      /* fraction */       {fraction,       fraction,       exponent, ended,        ended,        ended,   ended},
      /* exponent */       {exponentDigits, exponentDigits, refused,  exponentSign, exponentSign, refused, refused},
      /* exponentSign */   {exponentDigits, exponentDigits, refused,  refused,      refused,      refused, refused},
      /* exponentDigits */ {exponentDigits, exponentDigits, ended,    ended,        ended,        ended,   ended},
  };
  return steps[static_cast<int>(from)][classes[c]];
}

// Whether a number that stops in `state` is one the library takes: it has
// a digit in every part it opened.
constexpr bool jsonNumberComplete(JsonNumberState state) {
  return state == JsonNumberState::zero || state == JsonNumberState::integer || state == JsonNumberState::fraction ||
         state == JsonNumberState::exponentDigits;
}

// Whether a number can begin with `c` ("-" or a digit).
inline bool canBeginJsonNumber(unsigned char c) {
  return jsonNumberAfter(JsonNumberState::none, c) != JsonNumberState::refused;
}

// The length of the JSON number at `at` in `text`, read as the library reads
// one: the octets from `at` that the grammar takes, when they end complete;
// 0 when they do not, or when no number begins there.
std::size_t jsonNumberLength(std::string_view text, std::size_t at);
