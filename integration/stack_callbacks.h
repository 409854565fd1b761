#pragma once

#include <functional>

#include "bacnet/stack/fr_types.h"

struct frBACnetdevice;

// Listeners for tests, each called when set on the thread that holds the
// work lock: onStackResponse by fraResponse (stack_results.cpp) after it has
// queued the result, onStackIAm by fraIAm (whois_responses.cpp) after it has
// queued the answer for the "whoisresponse" signal.
extern std::function<void(byte invokeid, word service, dword errorcode)> onStackResponse;
extern std::function<void(const frBACnetdevice& device)> onStackIAm;
