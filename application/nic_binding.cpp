/*
 * Takes the place of the C library's connect so that an IPv4 TCP connection to the cloud broker's
 * port is first bound to one interface's address and to that same local port. The replacement
 * connect finds the library's own function once and tests the destination with
 * isCloudBrokerConnection. It then calls bindToNic, which reads the interface name from a file,
 * gets that interface's IPv4 address through a short-lived socket, and binds. A failure anywhere
 * on that path leaves the socket unbound, and the real connect runs in every case.
 */
#include "application/nic_binding.h"

#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "bacnet_application.h"

namespace {

std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // A file with no characters fails getline and gives nullopt; getline drops the newline that ends
  // the first line.
  if (!file || !std::getline(file, line)) return std::nullopt;
  return line;
}

std::optional<in_addr> interfaceAddress(const std::string& interfaceName) {
  // The datagram socket only serves as a handle for the SIOCGIFADDR ioctl, and it is closed before
  // the result is read.
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::nullopt;
  ifreq request{};
  // At most IFNAMSIZ-1 octets are copied into the zeroed request, so a longer name is cut and the
  // name stays terminated.
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  request.ifr_addr.sa_family = AF_INET;
  int rc = ioctl(probe, SIOCGIFADDR, &request);
  close(probe);
  if (rc != 0) return std::nullopt;
  sockaddr_in address;
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  return address.sin_addr;
}

}  // namespace

bool isCloudBrokerConnection(int sockfd, const sockaddr* destination, socklen_t length, uint16_t brokerPort) {
  // A null, short or non-IPv4 address is rejected before the copy, so the memcpy never reads more
  // than the caller's length.
  if (destination == nullptr || length < sizeof(sockaddr_in) || destination->sa_family != AF_INET) return false;
  sockaddr_in target;
  std::memcpy(&target, destination, sizeof target);
  if (ntohs(target.sin_port) != brokerPort) return false;
  int type = 0;
  socklen_t typeLength = sizeof type;
  // Only stream sockets count, so a UDP socket aimed at the same port is left alone.
  return getsockopt(sockfd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
}

bool bindToInterfaceFile(int sockfd, const std::string& interfaceFile, uint16_t localPort) {
  auto name = firstLine(interfaceFile);
  if (!name) return false;
  auto address = interfaceAddress(*name);
  if (!address) return false;
  // A reconnect reuses the same local address and port while the earlier
  // connection may still linger in the kernel.
  int on = 1;
  setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = *address;
  local.sin_port = htons(localPort);
  return bind(sockfd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void bindToNic(int sockfd) { bindToInterfaceFile(sockfd, piMqttInterfaceFile, cloudBrokerPort); }

// The MQTT library opens its sockets itself and offers no hook before it
// connects them, so the binding sits in front of the C library's connect.
extern "C" int connect(int sockfd, const sockaddr* destination, socklen_t length) {
  using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);
  // The function is looked up on the first call only. RTLD_NEXT finds the next connect after this
  // one, so the call does not come back here.
  static const auto realConnect = reinterpret_cast<ConnectFunction>(dlsym(RTLD_NEXT, "connect"));
  if (realConnect == nullptr) {
    // Without the library's connect no connection can be made, so the call fails with ENOSYS.
    errno = ENOSYS;
    return -1;
  }
  if (isCloudBrokerConnection(sockfd, destination, length, cloudBrokerPort)) {
    // The binding steps (socket, ioctl, setsockopt, bind) can change errno, so it is restored and
    // the caller sees only what the real connect sets.
    int savedErrno = errno;
    bindToNic(sockfd);
    errno = savedErrno;
  }
  return realConnect(sockfd, destination, length);
}
