#include "integration/interface_addresses.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "application/comm_config.h"
#include "application/logging.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/fr.h"

namespace {

bool nameMatches(const char* entry, const char* iface) {
  size_t n = std::strlen(iface);
  return std::strncmp(entry, iface, n) == 0 && (entry[n] == '\0' || entry[n] == ':');
}

// Numeric text of an IPv4 socket address, or empty after logging the failure.
std::string numericHost(const sockaddr* address, const char* failure) {
  char host[NI_MAXHOST];
  int rc = getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
  if (rc != 0) {
    makeLog(emergency, std::string(failure) + gai_strerror(rc));
    return {};
  }
  return host;
}

// The directed broadcast of the entry's subnet. getifaddrs fills the same
// field with the peer of a point-to-point link, and with the entry's own
// address when the interface has no broadcast address configured; neither is
// a broadcast, so those get one derived from the address and the netmask.
sockaddr_in broadcastOf(const ifaddrs* entry) {
  const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
  const auto* given = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
  const bool broadcastLink = (entry->ifa_flags & IFF_BROADCAST) && !(entry->ifa_flags & IFF_POINTOPOINT);
  if (broadcastLink && given && given->sin_family == AF_INET && given->sin_addr.s_addr != address->sin_addr.s_addr)
    return *given;
  sockaddr_in result = *address;
  in_addr_t mask = entry->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr
                                      : htonl(0xFFFFFFFFu);
  result.sin_addr.s_addr |= ~mask;
  return result;
}

}  // namespace

bool getIPAddresses(const char* iface) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == -1) {
    std::perror("getifaddrs");
    return false;
  }
  bool found = false;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !nameMatches(entry->ifa_name, iface)) continue;

    std::string address = numericHost(entry->ifa_addr, "Retrieving IPv4 Address failed: ");
    if (address.empty()) break;
    std::snprintf(di.interface_name, sizeof di.interface_name, "%s", iface);
    PortConfig.ipaddress = address;
    in_addr value{};
    inet_aton(address.c_str(), &value);
    OurIP = value.s_addr;

    sockaddr_in bcast = broadcastOf(entry);
    std::string broadcast = numericHost(reinterpret_cast<sockaddr*>(&bcast), "Retrieving Broadcast Address failed: ");
    if (broadcast.empty()) break;
    PortConfig.bcastaddress = broadcast;
    inet_aton(broadcast.c_str(), &value);
    OurBcastAddr = value.s_addr;

    if (!entry->ifa_netmask) break;
    std::string mask = numericHost(entry->ifa_netmask, "Retrieving Netmask failed: ");
    if (mask.empty()) break;
    inet_aton(mask.c_str(), &value);
    OurMask = value.s_addr;
    found = true;
  }
  freeifaddrs(list);
  return found;
}
