// The recorder that tests read a broker through: a test may end while the
// recorder reconnects (its broker stopped or restarted just before), and the
// recorder's end must not throw then, which would end the whole test program.
#include "support/mqtt_recorder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "support/eventually.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;

// The local ports of the established TCP connections to `port`, from the
// kernel's table: unlike a descriptor number, which the next connection may
// take again, a connection keeps its port, and reading the table touches no
// descriptor the library may be closing meanwhile.
std::set<unsigned> connectionsTo(uint16_t port) {
  std::set<unsigned> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto portOf = [](const std::string& address) {
      return std::stoul(address.substr(address.find(':') + 1), nullptr, 16);
    };
    constexpr const char* established = "01";
    if (portOf(remote) == port && state == established) found.insert(static_cast<unsigned>(portOf(local)));
  }
  return found;
}

// A frozen broker takes the reconnect's TCP connection and never answers the
// TLS handshake: the recorder stays in the midst of reconnecting for its
// connect time-out, long enough to be destroyed there every time.
TEST(MqttRecorder, EndsQuietlyWhileItReconnects) {
  TlsBroker broker;
  auto recorder = std::make_unique<MqttRecorder>(broker.uri(), broker.caFile(), "recorder");
  const std::set<unsigned> first = connectionsTo(broker.port());
  ASSERT_EQ(first.size(), 1u);
  broker.freeze();
  for (const int fd : socketsConnectedTo(broker.port())) shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(eventually(10s, [&] {
    const std::set<unsigned> now = connectionsTo(broker.port());
    return !now.empty() && !now.contains(*first.begin());
  }));
  recorder.reset();
}

}  // namespace
