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
