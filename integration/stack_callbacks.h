#pragma once

#include <functional>

#include "bacnet/stack/fr_types.h"

struct frBACnetdevice;

// Listeners of the default result callbacks (stack_callbacks.cpp), until the
// polling loop and the D-Bus Who-Is command take the results over: each is
// called, when set, on the thread that holds the work lock.
extern std::function<void(byte invokeid, word service, dword errorcode)> onStackResponse;
extern std::function<void(const frBACnetdevice& device)> onStackIAm;
