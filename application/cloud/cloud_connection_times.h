#pragma once

#include <chrono>

// The cloud endpoint's connection times, which the MQTT library keeps
// (varlo_cloud_mqtt.cpp sets them). The link judge's quiet times
// (link_judge.h) are checked against them at compile time: a link is called
// stuck only once these no longer explain the silence.

// The library pings after a keep-alive without traffic and drops the
// connection when the answer has not come a keep-alive later.
inline constexpr std::chrono::seconds cloudKeepAlive{60};
// An attempt to connect is given up after this long.
inline constexpr std::chrono::seconds cloudConnectTimeout{300};
// The longest wait between two attempts to connect once a connection is lost.
inline constexpr std::chrono::seconds cloudLongestRetry{180};
