// Binding of cloud connections to the interface named in the interface file:
// the core on loopback with a test port, and the whole road through the MQTT
// library in network and mount namespaces of this test's own.
#include "application/cloud/nic_binding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "application/logged_temp_dir.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

namespace {

class Listener {
 public:
  Listener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopbackAddress(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

struct BindCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file at all
  bool bound;
  const char* problem = "";  // what the problem report says, in part
};

constexpr const char* directoryInstead = "(a directory)";

class InterfaceFile : public testing::TestWithParam<BindCase> {};

TEST_P(InterfaceFile, DecidesTheSourceOfTheConnection) {
  TempDir dir;
  if (GetParam().file == directoryInstead)
    std::filesystem::create_directory(dir.file("mqtt.config"));
  else if (GetParam().file)
    dir.write("mqtt.config", *GetParam().file);
  Listener listener;
  const uint16_t localPort = freeLoopbackPort();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  InterfaceFileBinding binding = bindToInterfaceFile(fd, dir.file("mqtt.config"), localPort);
  EXPECT_EQ(binding.bound, GetParam().bound);
  if (*GetParam().problem)
    EXPECT_NE(binding.problem.find(GetParam().problem), std::string::npos) << binding.problem;
  else
    EXPECT_EQ(binding.problem, "");
  sockaddr_in broker = loopbackAddress(listener.port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&broker), sizeof broker), 0);
  sockaddr_in source{};
  socklen_t length = sizeof source;
  getsockname(fd, reinterpret_cast<sockaddr*>(&source), &length);
  close(fd);
  EXPECT_EQ(ntohs(source.sin_port) == localPort, GetParam().bound);
  EXPECT_EQ(source.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

INSTANTIATE_TEST_SUITE_P(
    Files, InterfaceFile,
    testing::Values(BindCase{"NameWithLineEnd", "lo\n", true}, BindCase{"NameWithoutLineEnd", "lo", true},
                    BindCase{"LaterLinesIgnored", "lo\neth7\n", true}, BindCase{"NoFile", std::nullopt, false},
                    BindCase{"EmptyFile", "", false, "is empty"},
                    BindCase{"EmptyFirstLine", "\nlo\n", false, "has no interface name on its first line"},
                    BindCase{"Unreadable", directoryInstead, false, "cannot be read (Is a directory)"},
                    BindCase{"NoSuchInterface", "nosuchif0\n", false, "\"nosuchif0\", which is no interface here"},
                    // Cut to 15 characters it would name "lo-with-a-very-", or another interface.
                    BindCase{"NameLongerThanInterfaceNames", "lo-with-a-very-long-name\n", false,
                             "\"lo-with-a-very-long-name\", longer than the 15 characters"}),
    [](const testing::TestParamInfo<BindCase>& info) { return std::string(info.param.name); });

// Every reconnection binds anew: a problem is logged once, and again only
// after it was mended or changed.
TEST(InterfaceFileReport, EachProblemIsLoggedOnceUntilItChanges) {
  LoggedTempDir dir;
  const std::string file = dir.file("mqtt.config");
  auto bindOnce = [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bool bound = bindAndReport(fd, file, freeLoopbackPort());
    close(fd);
    return bound;
  };
  auto reports = [&](const std::string& problem) {
    return Sandbox::countLines(dir.file("vaza_log.txt"), "^\\S+ emergency Interface file " + file + " " + problem +
                                                              "; cloud connections leave from any interface$");
  };
  const std::pair<const char*, const char*> steps[] = {
      {"", "is empty"}, {"", "is empty"}, {"eth-nonexistent\n", "names \"eth-nonexistent\", which is no interface here"},
      {"lo\n", nullptr}, {"", "is empty"}};
  for (const auto& [content, problem] : steps) {
    dir.write("mqtt.config", content);
    EXPECT_EQ(bindOnce(), problem == nullptr) << content;
  }
  EXPECT_EQ(reports("is empty"), 2);
  EXPECT_EQ(reports("names \"eth-nonexistent\", which is no interface here"), 1);
  std::filesystem::remove(file);
  EXPECT_FALSE(bindOnce());
  EXPECT_EQ(Sandbox::countLines(dir.file("vaza_log.txt"), "emergency"), 3) << dir.log();
}

TEST(CloudBrokerConnection, OnlyTcpOverIpv4ToTheBrokerPort) {
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in broker = loopbackAddress(8883);
  sockaddr_in people = loopbackAddress(50000);
  sockaddr_in6 broker6{};
  broker6.sin6_family = AF_INET6;
  broker6.sin6_port = htons(8883);
  auto sa = [](auto& a) { return reinterpret_cast<const sockaddr*>(&a); };
  EXPECT_TRUE(isCloudBrokerConnection(tcp, sa(broker), sizeof broker, 8883));
  EXPECT_FALSE(isCloudBrokerConnection(tcp, sa(people), sizeof people, 8883));
  EXPECT_FALSE(isCloudBrokerConnection(udp, sa(broker), sizeof broker, 8883));
  EXPECT_FALSE(isCloudBrokerConnection(tcp, sa(broker6), sizeof broker6, 8883));
  EXPECT_FALSE(isCloudBrokerConnection(tcp, nullptr, 0, 8883));
  close(tcp);
  close(udp);
}

}  // namespace

// The MQTT library's own connection, in namespaces of one thread of this test:
// a network namespace with a cloud-side interface 203.0.113.1 and a
// mosquitto on 127.0.0.1:8883, and a mount namespace with a tmpfs on /home
// holding the interface file.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "application/cloud/cloud_endpoint_factory.h"

namespace {

// The library's reconnect waits double from 1 s while the broker is away, so
// a slow broker restart on a loaded machine can put the next try 16 s or
// more after the loss.
bool waitForLog(const TlsBroker& broker, const std::string& text) {
  return eventually(std::chrono::seconds(60), [&] { return broker.log().find(text) != std::string::npos; });
}

void bindingThroughTheLibrary() {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) GTEST_SKIP() << "no namespaces here";
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(mount("tmpfs", "/home", "tmpfs", 0, "mode=755"), 0);
  std::filesystem::create_directories(piSettingsDirectory);
  runShell("ip link set lo up && ip link add cloud0 type veth peer name cloud1 &&"
             " ip addr add 203.0.113.1/24 dev cloud0 && ip link set cloud0 up && ip link set cloud1 up");
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);

  TlsBroker broker({.port = cloudBrokerPort});
  TempDir store;
  std::ofstream(piMqttInterfaceFile) << "cloud0\n";
  CloudEndpointOptions options;
  options.onPremPemFile = broker.caFile();
  options.minRetrySeconds = 1;
  auto cloud = createCloudEndpoint({.token = "TOKEN", .telemetryTopic = "t", .attributeTopic = "a",
                                    .cloudInstance = broker.uri()},
                                   store.path(), options);
  cloud->connect();
  EXPECT_TRUE(waitForLog(broker, "New connection from 203.0.113.1:8883 ")) << broker.log();

  broker.stop();
  std::filesystem::remove(piMqttInterfaceFile);
  broker.start();
  EXPECT_TRUE(waitForLog(broker, "New connection from 127.0.0.1:")) << broker.log();
  EXPECT_EQ(broker.log().find("New connection from 127.0.0.1:8883 "), std::string::npos);
}

TEST(CloudConnectionBinding, MadeByTheMqttLibraryFromTheNamedInterface) {
  // Namespaces belong to the thread that unshares and to what it starts, the
  // MQTT library's threads and the broker among them.
  std::thread inNamespaces(bindingThroughTheLibrary);
  inNamespaces.join();
}

}  // namespace
