#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// The cloud broker's TLS port: connections to it are bound to the interface
// named in the interface file, and to this same local port.
inline constexpr uint16_t cloudBrokerPort = 8883;

// True for a TCP socket connecting over IPv4 to `brokerPort`.
bool isCloudBrokerConnection(int sockfd, const sockaddr* destination, socklen_t length, uint16_t brokerPort);

struct InterfaceFileBinding {
  bool bound = false;
  // Why a file that is there names no usable interface: it cannot be read,
  // its first line is empty, the name is longer than the 15 characters of an
  // interface name, or no interface of that name has an IPv4 address. Empty
  // when the socket was bound, when there is no file (no binding wanted) and
  // when only the bind itself was refused.
  std::string problem;
};

// Binds `sockfd` to the IPv4 address of the interface named on the first line
// of `interfaceFile` and to `localPort`; anything else leaves the socket
// unbound. Logs nothing.
InterfaceFileBinding bindToInterfaceFile(int sockfd, const std::string& interfaceFile, uint16_t localPort);

// bindToInterfaceFile, logging a problem of the file at level 0: once, until
// the binding is made or the problem changes, as every reconnection comes
// here. Returns whether the bind was made.
bool bindAndReport(int sockfd, const std::string& interfaceFile, uint16_t localPort);

// The binding of the gateway's cloud connections: the fixed interface file and
// local port 8883. The library's sockets reach it through the `connect`
// defined beside it, which the executable exports in place of the C library's.
void bindToNic(int sockfd);
