#pragma once

#include <functional>
#include <string>

// Blocks until `lookup(interface)` succeeds, logging once per try that the
// interface has no address and sleeping between tries through `sleepOneSecond`.
void waitForNetwork(const std::string& interfaceName, const std::function<bool(const char*)>& lookup,
                    const std::function<void()>& sleepOneSecond);
