/*
 * Runs a private mosquitto broker for tests. The constructor makes a throwaway CA and a server
 * certificate with openssl in the broker's temporary directory, writes a TLS configuration that
 * listens on a loopback port, and may start the broker. start, stop, freeze and crash act on the
 * child pid; exited and crash reset it to -1, so a repeated stop or crash does nothing. The query
 * helpers parse the broker's log for connection lines and match their source ports against this
 * process's sockets, so a test can find the client's own connection and cut it.
 */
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
  // posix_spawnp needs a null-terminated char* array; the pointers borrow argv's strings, which
  // outlive the call.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND keeps the output of every start in one file, so a restart does not wipe out what an
  // earlier run printed.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The dup2 action runs after the open, so standard error goes to the same file as standard
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

void reap(pid_t pid) {
  // Retries only on EINTR; any other failure ends the wait.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// port_ is set in the initializer list, before the certificates and configuration are made,
// because the listener line of the configuration needs it.
TlsBroker::TlsBroker(TlsBrokerOptions options) : port_(options.port != 0 ? options.port : freeLoopbackPort()) {
  makeCertificates();
  writeConfiguration(options);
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
  // Signs the server's request with the CA key; -CAcreateserial has openssl create the serial
  // number file, so no serial has to be given.
  runChecked({"openssl", "x509", "-req", "-days", "2", "-in", dir_.file("server.csr"), "-CA", caFile(), "-CAkey",
              dir_.file("ca.key"), "-CAcreateserial", "-out", dir_.file("server.crt")});
}

// "user root": run as root, mosquitto would otherwise switch to its own user,
// which cannot read this private directory.
void TlsBroker::writeConfiguration(const TlsBrokerOptions& options) const {
  std::ostringstream conf;
  conf << "per_listener_settings false\n"
       << "allow_anonymous true\n"
       << "user root\n"
       << "log_dest file " << dir_.file("mosquitto.log") << "\n"
       << "log_type all\n"
       << "connection_messages true\n";
  // A value of 0 writes no limit, which leaves mosquitto's default in place.
  if (options.maxPacketSize != 0) conf << "max_packet_size " << options.maxPacketSize << "\n";
  if (options.persistence) {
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
  // With WNOHANG, waitpid returns the pid only once the child has ended, and it reaps the child at
  // that moment; 0 or -1 leave pid_ unchanged.
  if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

void TlsBroker::start() {
  if (pid_ > 0) return;
  pid_ = spawn({"mosquitto", "-c", dir_.file("mosquitto.conf")}, dir_.file("mosquitto.out"));
  // Polls every 20 ms for up to 10 s. It returns as soon as the port accepts, and fails at once if
  // the process has already ended, putting its output and log into the message.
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
  // After 5 s without an exit, stop falls back to SIGKILL and a blocking reap.
  crash();
}

void TlsBroker::freeze() {
  // SIGSTOP cannot be caught, so the broker halts with its sockets still open; stop() sends
  // SIGCONT to resume it.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TlsBroker::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait does end, and it leaves no zombie behind.
  reap(pid_);
  pid_ = -1;
}

bool TlsBroker::publish(const std::string& topic, const std::string& payload) const {
  std::vector<std::string> argv = {"mosquitto_pub", "-h", "127.0.0.1", "-p",  std::to_string(port_), "--cafile",
                                   caFile(),        "--insecure", "-q", "1", "-t", topic};
  if (payload.empty()) {
    // -n sends a zero-length message.
    argv.push_back("-n");
  } else {
    argv.insert(argv.end(), {"-m", payload});
  }
  return runCommand(argv).exitCode == 0;
}

namespace {

// mosquitto: "New client connected from 127.0.0.1:41234 as <id> (p2, c0, k60, u'...')."
// where p1 is MQTT 3.1, p2 3.1.1 and p5 5.0.
struct ConnectionLine {
  uint16_t sourcePort;
  int protocolLevel;
};

std::vector<ConnectionLine> connectionLines(const std::string& text, const std::string& clientId) {
  const std::string from = "New client connected from 127.0.0.1:";
  const std::string mark = " as " + clientId + " (p";
  std::vector<ConnectionLine> lines;
  // The search resumes from at + 1, so each connection line is found once, including several lines
  // for the same client after reconnects.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    const auto end = text.find('\n', at);
    // A line runs to the next newline, or to the end of the text when the log's last line has
    // none.
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto id = line.find(mark);
    // The mark ends in " (p", so for id "abc" a line " as abcd (p2" does not match; lines of other
    // clients are skipped.
    if (id == std::string::npos) continue;
    // stoi reads the digits after "p" and stops at the comma: "2, c0, ..." gives 2.
    const int level = std::stoi(line.substr(id + mark.size()));
    // stoul reads the port after the address prefix and stops at " as". For example "41234 as id
    // (p2" gives {41234, 4}: level 1 maps to 3, level 2 maps to 4, and 5 stays 5.
    lines.push_back({static_cast<uint16_t>(std::stoul(line.substr(from.size()))), level == 1 ? 3 : level == 2 ? 4 : level});
  }
  return lines;
}

}  // namespace

std::size_t TlsBroker::connections(const std::string& clientId) const {
  return connectionLines(log(), clientId).size();
}

std::vector<int> TlsBroker::protocolLevels(const std::string& clientId) const {
  std::vector<int> levels;
  for (const auto& line : connectionLines(log(), clientId)) levels.push_back(line.protocolLevel);
  return levels;
}

int TlsBroker::newestConnectionSocket(const std::string& clientId) const {
  const auto lines = connectionLines(log(), clientId);
  // With no connection line there is no source port to match against.
  if (lines.empty()) return -1;
  // The last line is the newest connection; its source port is the local port of the client's
  // socket in this process.
  for (int fd : socketsConnectedTo(port_)) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ntohs(local.sin_port) == lines.back().sourcePort)
      return fd;
  }
  return -1;
}

std::set<int> socketsConnectedTo(uint16_t port) {
  std::set<int> found;
  // Tries descriptors 3 to 1023, skipping the standard streams. getpeername fails on closed
  // descriptors and on unconnected sockets, so only connected IPv4 ones are compared, and only by
  // port.
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.insert(fd);
  }
  return found;
}
