#include "support/tls_broker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/command.h"
#include "support/loopback_port.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts argv without a shell, standard input from /dev/null and both
// outputs to `output`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

TlsBroker::TlsBroker(TlsBrokerOptions options) : port_(options.port != 0 ? options.port : freeLoopbackPort()) {
  makeCertificates();
  writeConfiguration(options.persistence);
  if (options.startNow) start();
}

TlsBroker::~TlsBroker() { stop(); }

// EC keys: made in milliseconds, where RSA keys would slow every test down.
void TlsBroker::makeCertificates() const {
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-days", "2", "-subj", "/CN=vaza test CA", "-keyout", dir_.file("ca.key"), "-out", caFile()});
  std::vector<std::string> request = {"openssl", "req"};
  request.insert(request.end(), ec.begin(), ec.end());
  request.insert(request.end(), {"-subj", "/CN=localhost", "-keyout", dir_.file("server.key"), "-out",
                                 dir_.file("server.csr")});
  runChecked(ca);
  runChecked(request);
  runChecked({"openssl", "x509", "-req", "-days", "2", "-in", dir_.file("server.csr"), "-CA", caFile(), "-CAkey",
              dir_.file("ca.key"), "-CAcreateserial", "-out", dir_.file("server.crt")});
}

// "user root": run as root, mosquitto would otherwise switch to its own user,
// which cannot read this private directory.
void TlsBroker::writeConfiguration(bool persistence) const {
  std::ostringstream conf;
  conf << "per_listener_settings false\n"
       << "allow_anonymous true\n"
       << "user root\n"
       << "log_dest file " << dir_.file("mosquitto.log") << "\n"
       << "log_type all\n"
       << "connection_messages true\n";
  if (persistence) {
    conf << "persistence true\n"
         << "persistence_location " << dir_.path() << "/\n"
         << "autosave_on_changes true\n"
         << "autosave_interval 1\n";
  } else {
    conf << "persistence false\n";
  }
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "cafile " << caFile() << "\n"
       << "certfile " << dir_.file("server.crt") << "\n"
       << "keyfile " << dir_.file("server.key") << "\n";
  dir_.write("mosquitto.conf", conf.str());
}

bool TlsBroker::exited() {
  if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void TlsBroker::start() {
  if (pid_ > 0) return;
  pid_ = spawn({"mosquitto", "-c", dir_.file("mosquitto.conf")}, dir_.file("mosquitto.out"));
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (acceptsOnLoopback(port_)) return;
    if (exited()) throw std::runtime_error("mosquitto ended at start: " + dir_.read("mosquitto.out") + log());
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("mosquitto does not accept connections on port " + std::to_string(port_));
}

// A frozen broker must run again to act on SIGTERM; one that will not end
// in time is killed.
void TlsBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  kill(pid_, SIGCONT);
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    if (exited()) return;
    std::this_thread::sleep_for(20ms);
  }
  crash();
}

void TlsBroker::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TlsBroker::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  reap(pid_);
  pid_ = -1;
}

bool TlsBroker::publish(const std::string& topic, const std::string& payload) const {
  std::vector<std::string> argv = {"mosquitto_pub", "-h", "127.0.0.1", "-p",  std::to_string(port_), "--cafile",
                                   caFile(),        "--insecure", "-q", "1", "-t", topic};
  if (payload.empty()) {
    argv.push_back("-n");
  } else {
    argv.insert(argv.end(), {"-m", payload});
  }
  return runCommand(argv).exitCode == 0;
}

std::size_t TlsBroker::connections(const std::string& clientId) const {
  // mosquitto: "New client connected from 127.0.0.1:41234 as <id> (p2, c0, k60, u'...')."
  const std::string text = log();
  const std::string mark = " as " + clientId + " (";
  std::size_t n = 0;
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
  return n;
}

std::set<int> socketsConnectedTo(uint16_t port) {
  std::set<int> found;
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.insert(fd);
  }
  return found;
}
