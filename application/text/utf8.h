#pragma once

#include <string>
#include <string_view>

// Returns the text with every ill-formed UTF-8 sequence (stray continuation
// octets, truncated or overlong sequences, surrogates, code points above
// U+10FFFF) replaced by U+FFFD, one per maximal ill-formed subpart. Texts that
// come from the network or the board (device names written over BACnet, the
// serial number) go through it before they enter a JSON document, a payload or
// the log, so the JSON library never meets invalid UTF-8.
std::string toValidUtf8(std::string_view text);

// Whether the text is well-formed UTF-8 (what toValidUtf8 leaves unchanged).
bool isValidUtf8(std::string_view text);

// What the first octet of a UTF-8 sequence tells of the sequence: how many
// octets it has in all (1 for ASCII; 0 when no well-formed sequence begins
// with that octet: 80 to C1 and F5 to FF), and the range its second octet
// must lie in. Every later octet lies in 80 to BF. The narrower ranges of the
// second octet after E0, ED, F0 and F4 refuse overlong forms, surrogates and
// code points above U+10FFFF. toValidUtf8 and JsonTextPrefix both read
// strings by it, so what one keeps the other takes.
struct Utf8Lead {
  int length;
  unsigned char secondLow;
  unsigned char secondHigh;
};
Utf8Lead utf8Lead(unsigned char lead);
