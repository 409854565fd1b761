#include "support/tls_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

void runShell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

uint16_t freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TlsBroker::TlsBroker(uint16_t port) : port_(port != 0 ? port : freeLoopbackPort()) {
  makeCertificates();
  writeConfig();
  start();
}

TlsBroker::~TlsBroker() { stop(); }

void TlsBroker::makeCertificates() const {
  const std::string d = dir_.path();
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  runShell("cd " + d + " && openssl req -x509 " + ec + " -keyout ca.key -out ca.crt -days 2 -subj /CN=vaza-test-ca" +
             " 2>/dev/null && openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=localhost" +
             " 2>/dev/null && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial" +
             " -out server.crt -days 2 2>/dev/null >/dev/null");
}

void TlsBroker::writeConfig() const {
  dir_.write("mosquitto.conf", "user root\n"
                               "listener " + std::to_string(port_) + " 127.0.0.1\n"
                               "cafile " + dir_.file("ca.crt") + "\n"
                               "certfile " + dir_.file("server.crt") + "\n"
                               "keyfile " + dir_.file("server.key") + "\n"
                               "allow_anonymous true\n"
                               "persistence true\n"
                               "persistence_location " + dir_.path() + "/\n"
                               "autosave_on_changes true\n"
                               "autosave_interval 1\n"
                               "log_dest file " + dir_.file("mosquitto.log") + "\n"
                               "log_type all\n");
}

bool TlsBroker::accepting() const {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void TlsBroker::start() {
  if (pid_ > 0) return;
  const std::string config = dir_.file("mosquitto.conf");
  const char* argv[] = {"mosquitto", "-c", config.c_str(), nullptr};
  if (posix_spawnp(&pid_, "mosquitto", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("mosquitto not started");
  }
  for (int i = 0; i < 250 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!accepting()) throw std::runtime_error("mosquitto did not start: " + log());
}

void TlsBroker::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TlsBroker::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TlsBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
