#include "application/cloud/nic_binding.h"

#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "application/logging.h"
#include "bacnet_application.h"

namespace {

// The longest interface name the kernel takes.
constexpr std::size_t interfaceNameLimit = IFNAMSIZ - 1;

struct FirstLine {
  std::string line;
  std::string problem;  // also empty when there is no file
  bool present = false;
};

// Reads no more of the first line than a name could need, so that a broken
// file of any size costs nothing.
FirstLine readFirstLine(const std::string& path) {
  FirstLine result;
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    if (errno != ENOENT) result.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return result;
  }
  char buffer[64] = {};
  errno = 0;
  if (std::fgets(buffer, sizeof buffer, file) == nullptr) {
    result.problem = std::ferror(file) ? std::string("cannot be read (") + std::strerror(errno) + ")" : "is empty";
  } else {
    result.line = buffer;
    result.present = true;
  }
  std::fclose(file);
  auto end = result.line.find('\n');
  if (end != std::string::npos) result.line.erase(end);
  return result;
}

std::optional<in_addr> interfaceAddress(const std::string& interfaceName, std::string& problem) {
  int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return std::nullopt;
  ifreq request{};
  std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
  request.ifr_addr.sa_family = AF_INET;
  int rc = ioctl(probe, SIOCGIFADDR, &request);
  int err = errno;
  close(probe);
  if (rc != 0) {
    problem = "names \"" + interfaceName + "\", " +
              (err == ENODEV ? std::string("which is no interface here") : err == EADDRNOTAVAIL
                                   ? std::string("which has no IPv4 address")
                                   : std::string("whose address cannot be read (") + std::strerror(err) + ")");
    return std::nullopt;
  }
  sockaddr_in address;
  std::memcpy(&address, &request.ifr_addr, sizeof address);
  return address.sin_addr;
}

}  // namespace

bool isCloudBrokerConnection(int sockfd, const sockaddr* destination, socklen_t length, uint16_t brokerPort) {
  if (destination == nullptr || length < sizeof(sockaddr_in) || destination->sa_family != AF_INET) return false;
  sockaddr_in target;
  std::memcpy(&target, destination, sizeof target);
  if (ntohs(target.sin_port) != brokerPort) return false;
  int type = 0;
  socklen_t typeLength = sizeof type;
  return getsockopt(sockfd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM;
}

InterfaceFileBinding bindToInterfaceFile(int sockfd, const std::string& interfaceFile, uint16_t localPort) {
  InterfaceFileBinding result;
  FirstLine name = readFirstLine(interfaceFile);
  if (!name.present) {
    result.problem = name.problem;
    return result;
  }
  if (name.line.empty()) {
    result.problem = "has no interface name on its first line";
    return result;
  }
  // A name cut to the kernel's length could name another interface.
  if (name.line.size() > interfaceNameLimit) {
    result.problem = "names \"" + name.line + "\", longer than the " + std::to_string(interfaceNameLimit) +
                     " characters of an interface name";
    return result;
  }
  auto address = interfaceAddress(name.line, result.problem);
  if (!address) return result;
  // A reconnect reuses the same local address and port while the earlier
  // connection may still linger in the kernel.
  int on = 1;
  setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = *address;
  local.sin_port = htons(localPort);
  result.bound = bind(sockfd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  return result;
}

bool bindAndReport(int sockfd, const std::string& interfaceFile, uint16_t localPort) {
  static std::mutex reportLock;
  static std::string reported;  // guarded by reportLock
  InterfaceFileBinding binding = bindToInterfaceFile(sockfd, interfaceFile, localPort);
  std::string message;
  if (!binding.problem.empty())
    message = "Interface file " + interfaceFile + " " + binding.problem + "; cloud connections leave from any interface";
  {
    std::lock_guard<std::mutex> guard(reportLock);
    if (message == reported) return binding.bound;
    reported = message;
  }
  if (!message.empty()) makeLog(emergency, message);
  return binding.bound;
}

void bindToNic(int sockfd) { bindAndReport(sockfd, piMqttInterfaceFile, cloudBrokerPort); }

// The MQTT library opens its sockets itself and offers no hook before it
// connects them, so the binding sits in front of the C library's connect.
extern "C" int connect(int sockfd, const sockaddr* destination, socklen_t length) {
  using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);
  static const auto realConnect = reinterpret_cast<ConnectFunction>(dlsym(RTLD_NEXT, "connect"));
  if (realConnect == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  if (isCloudBrokerConnection(sockfd, destination, length, cloudBrokerPort)) {
    int savedErrno = errno;
    bindToNic(sockfd);
    errno = savedErrno;
  }
  return realConnect(sockfd, destination, length);
}
