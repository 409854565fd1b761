#pragma once

// Debian's mosquitto on a free 127.0.0.1 port, TLS only, with a CA and server
// certificate made by openssl for this broker alone (no host name in it that
// clients could check). The broker keeps nothing across a restart, so a
// client that comes back finds no session of its own.
//
//   MosquittoTlsBroker broker;                 // certificates made, not started
//   PeopleCounter counter(client, broker.caFile());  // client on broker.uri()
//   broker.start();
//   broker.publish("site/live_counts", R"({"counts":[]})");
//   broker.restart();
//
// The destructor stops the broker and removes its directory.

#include <string>
#include <sys/types.h>

#include "support/temp_dir.h"

class MosquittoTlsBroker {
 public:
  MosquittoTlsBroker();
  ~MosquittoTlsBroker();
  MosquittoTlsBroker(const MosquittoTlsBroker&) = delete;
  MosquittoTlsBroker& operator=(const MosquittoTlsBroker&) = delete;

  // Starts mosquitto and waits until it accepts connections; throws when it
  // does not within a few seconds.
  void start();
  void stop();
  void restart() { stop(); start(); }

  int port() const { return port_; }
  std::string uri() const;  // "ssl://127.0.0.1:<port>"
  std::string caFile() const { return dir_.file("ca.crt"); }
  // A directory of its own for clients' persistence.
  std::string persistenceDirectory() const { return dir_.file("persistence"); }
  std::string log() const;

  // One message at QoS 1 through mosquitto_pub over TLS; an empty payload is
  // sent as a zero-length message. Returns whether mosquitto_pub succeeded.
  bool publish(const std::string& topic, const std::string& payload) const;

 private:
  void makeCertificates() const;
  void writeConfiguration() const;

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};
