#pragma once

#include <netinet/in.h>

#include <cstdint>

// 127.0.0.1 and `port`, ready for bind() or connect().
sockaddr_in loopbackAddress(uint16_t port);
// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freeLoopbackPort();
// Whether something accepts TCP connections on 127.0.0.1 and `port`.
bool acceptsOnLoopback(uint16_t port);
