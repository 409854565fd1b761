#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

// A mosquitto on 127.0.0.1 over TLS, with a CA and server certificate made by
// openssl for this broker alone. Keeps its sessions on disk across stop() and
// start(), like a cloud broker that restarts.
class TlsBroker {
 public:
  // On 127.0.0.1 and `port`, by default one that is free.
  explicit TlsBroker(uint16_t port = 0);
  ~TlsBroker();
  TlsBroker(const TlsBroker&) = delete;
  TlsBroker& operator=(const TlsBroker&) = delete;

  void start();
  void stop();
  // Stops answering without closing anything: what is sent now stays
  // unacknowledged.
  void freeze();
  // Dies without a word, as a crashed broker host would; what it had saved
  // (sessions, subscriptions) comes back with start().
  void crash();

  uint16_t port() const { return port_; }
  std::string uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }
  // The trust store that verifies this broker's certificate.
  std::string caFile() const { return dir_.file("ca.crt"); }
  std::string log() const { return dir_.read("mosquitto.log"); }

 private:
  void makeCertificates() const;
  void writeConfig() const;
  bool accepting() const;

  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// Runs a shell command; throws when it fails.
void runShell(const std::string& command);
// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freeLoopbackPort();
