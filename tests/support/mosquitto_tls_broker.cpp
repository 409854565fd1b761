/*
 * Runs a private TLS-only mosquitto broker for tests. The constructor picks a free loopback port,
 * has openssl make a CA and a server certificate in the object's temporary directory and writes
 * mosquitto.conf; start must then be called to spawn mosquitto, and it polls until the port
 * accepts connections. Children are started with posix_spawnp, their output appended to files in
 * that directory, and run and publish wait for an exit status. stop escalates from SIGTERM to
 * SIGKILL, and the destructor calls it.
 */
#include "support/mosquitto_tls_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// Passed to posix_spawnp so every child inherits the test's environment.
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
  // Append mode lets every run sharing one output file, such as the three openssl steps, add to it
  // instead of overwriting it.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in order, so descriptor 2 joins the file opened as descriptor 1 just before
  // it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A non-zero rc means the program could not be started; a program that starts and then fails
  // shows up only in waitExit.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also gives -1, so run() never reports it as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& argv, const std::string& output) { return waitExit(spawn(argv, output)); }

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

MosquittoTlsBroker::MosquittoTlsBroker() : port_(freeLoopbackPort()) {
  makeCertificates();
  writeConfiguration();
}

MosquittoTlsBroker::~MosquittoTlsBroker() { stop(); }

std::string MosquittoTlsBroker::uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }

// EC keys: made in milliseconds, where RSA keys would slow every test down.
void MosquittoTlsBroker::makeCertificates() const {
  const std::string out = dir_.file("openssl.out");
  // The order matters: the CA comes first, then the server's key and signing request, then the CA
  // signs that request. -nodes leaves the keys unencrypted so mosquitto reads them without a
  // passphrase.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
       "2", "-subj", "/CN=vaza test CA", "-keyout", dir_.file("ca.key"), "-out", caFile()},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
       "/CN=vaza test broker", "-keyout", dir_.file("server.key"), "-out", dir_.file("server.csr")},
      {"openssl", "x509", "-req", "-days", "2", "-in", dir_.file("server.csr"), "-CA", caFile(), "-CAkey",
       dir_.file("ca.key"), "-CAcreateserial", "-out", dir_.file("server.crt")},
  };
  for (const auto& step : steps) {
    // The message carries the output of every step so far, since all of them append to
    // openssl.out.
    if (run(step, out) != 0) throw std::runtime_error("openssl failed: " + dir_.read("openssl.out"));
  }
}

// "user root": run as root, mosquitto would otherwise switch to its own user,
// which cannot read this private directory.
void MosquittoTlsBroker::writeConfiguration() const {
  std::ostringstream conf;
  // With per_listener_settings false, allow_anonymous applies to the TLS listener, so clients
  // connect without credentials.
  conf << "per_listener_settings false\n"
       << "allow_anonymous true\n"
       << "persistence false\n"
       << "user root\n"
       << "log_dest file " << dir_.file("mosquitto.log") << "\n"
       << "log_type all\n"
       << "connection_messages true\n"
       << "listener " << port_ << " 127.0.0.1\n"
       << "cafile " << caFile() << "\n"
       << "certfile " << dir_.file("server.crt") << "\n"
       << "keyfile " << dir_.file("server.key") << "\n";
  dir_.write("mosquitto.conf", conf.str());
}

void MosquittoTlsBroker::start() {
  // Calling start on a running broker does nothing.
  if (pid_ > 0) return;
  pid_ = spawn({"mosquitto", "-c", dir_.file("mosquitto.conf")}, dir_.file("mosquitto.out"));
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (accepts(port_)) return;
    int status = 0;
    // A mosquitto that has already exited cannot start listening, so the error carries its output
    // and log at once instead of waiting out the deadline.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended at start: " + dir_.read("mosquitto.out") + log());
    }
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("mosquitto does not accept connections on port " + std::to_string(port_));
}

void MosquittoTlsBroker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Gives the broker up to 5 s to exit after SIGTERM, polling every 20 ms, before SIGKILL and a
  // blocking wait.
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitExit(pid_);
  pid_ = -1;
}

// Gives an empty string when the broker has not yet written its log.
std::string MosquittoTlsBroker::log() const {
  std::ifstream in(dir_.file("mosquitto.log"));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool MosquittoTlsBroker::publish(const std::string& topic, const std::string& payload) const {
  std::vector<std::string> argv = {"mosquitto_pub", "-h",  "127.0.0.1", "-p", std::to_string(port_), "--cafile",
                                   caFile(),        "--insecure", "-q", "1", "-t", topic};
  if (payload.empty()) {
    argv.push_back("-n");
  } else {
    argv.insert(argv.end(), {"-m", payload});
  }
  // Output of every publish is appended to mosquitto_pub.out; only the exit status decides the
  // result.
  return run(argv, dir_.file("mosquitto_pub.out")) == 0;
}
