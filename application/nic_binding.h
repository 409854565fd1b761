#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// The cloud broker's TLS port: connections to it are bound to the interface
// named in the interface file, and to this same local port.
inline constexpr uint16_t cloudBrokerPort = 8883;

// True for a TCP socket connecting over IPv4 to `brokerPort`.
bool isCloudBrokerConnection(int sockfd, const sockaddr* destination, socklen_t length, uint16_t brokerPort);

// Binds `sockfd` to the IPv4 address of the interface named on the first line
// of `interfaceFile` (at most 15 characters) and to `localPort`. A missing or
// empty file, an interface without an IPv4 address or a refused bind leave
// the socket unbound; nothing is logged. Returns whether the bind was made.
bool bindToInterfaceFile(int sockfd, const std::string& interfaceFile, uint16_t localPort);

// The binding of the gateway's cloud connections: the fixed interface file and
// local port 8883. The library's sockets reach it through the `connect`
// defined beside it, which the executable exports in place of the C library's.
void bindToNic(int sockfd);
