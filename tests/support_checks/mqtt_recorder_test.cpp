// The recorder that tests read a broker through: a test may end while the
// recorder reconnects (its broker stopped or restarted just before), and the
// recorder's end must not throw then, which would end the whole test program.
#include "support/mqtt_recorder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "support/eventually.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;

// The identities of this process's sockets connected to `port`; a descriptor
// number may be taken again by the next connection, an identity is not.
std::set<ino_t> connectionsTo(uint16_t port) {
  std::set<ino_t> found;
  for (const int fd : socketsConnectedTo(port)) {
    struct stat info {};
    if (fstat(fd, &info) == 0) found.insert(info.st_ino);
  }
  return found;
}

// A frozen broker takes the reconnect's TCP connection and never answers the
// TLS handshake: the recorder stays in the midst of reconnecting for its
// connect time-out, long enough to be destroyed there every time.
TEST(MqttRecorder, EndsQuietlyWhileItReconnects) {
  TlsBroker broker;
  auto recorder = std::make_unique<MqttRecorder>(broker.uri(), broker.caFile(), "recorder");
  const std::set<ino_t> first = connectionsTo(broker.port());
  ASSERT_EQ(first.size(), 1u);
  broker.freeze();
  for (const int fd : socketsConnectedTo(broker.port())) shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(eventually(10s, [&] {
    const std::set<ino_t> now = connectionsTo(broker.port());
    return !now.empty() && !now.contains(*first.begin());
  }));
  recorder.reset();
}

}  // namespace
