#pragma once

#include <chrono>
#include <functional>

// Asks `done` every `step` until it says yes or `timeout` has passed; says
// whether it did.
bool eventually(std::chrono::milliseconds timeout, const std::function<bool()>& done,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));
