// The private bus that tests point the gateway at, started by itself: the
// daemon's socket file appears at bind(), before it listens, so a test that
// connects the moment the bus is made must still be let in.
#include "support/private_system_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace {

// connect()'s errno on the bus's socket, 0 once it is let in.
int connectError(const std::string& address) {
  constexpr std::string_view prefix = "unix:path=";
  const std::string path = address.substr(prefix.size());
  sockaddr_un peer{};
  peer.sun_family = AF_UNIX;
  if (path.size() >= sizeof peer.sun_path) return ENAMETOOLONG;
  std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int error = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
  close(fd);
  return error;
}

// Programs in `folder` come before all others on PATH while it lives.
class FirstOnPath {
 public:
  explicit FirstOnPath(const std::string& folder) : path_(std::getenv("PATH")) {
    setenv("PATH", (folder + ":" + path_).c_str(), 1);
  }
  ~FirstOnPath() { setenv("PATH", path_.c_str(), 1); }
  FirstOnPath(const FirstOnPath&) = delete;
  FirstOnPath& operator=(const FirstOnPath&) = delete;

 private:
  std::string path_;
};

// The gap between bind() and listen() is short: a few buses a run make
// landing in it likely enough for repeated runs to show it.
TEST(PrivateSystemBus, AcceptsAConnectionTheMomentItIsMade) {
  for (int bus = 0; bus < 10; ++bus) {
    PrivateSystemBus made;
    ASSERT_EQ(made.address().rfind("unix:path=", 0), 0u) << made.address();
    const int error = connectError(made.address());
    EXPECT_EQ(error, 0) << "bus " << bus << ": " << std::strerror(error);
  }
}

// A daemon slow to listen after bind(), found first on PATH, shows the gap
// on any machine: the bus is made only once it listens.
TEST(PrivateSystemBus, IsMadeOnlyOnceTheDaemonListens) {
  TempDir bin;
  std::filesystem::create_symlink(std::string(VAZA_SOURCE_DIR) + "/tests/support_checks/slow_listening_dbus_daemon.py",
                                  bin.file("dbus-daemon"));
  const FirstOnPath first(bin.path());
  PrivateSystemBus made;
  const int error = connectError(made.address());
  EXPECT_EQ(error, 0) << std::strerror(error);
}

}  // namespace
