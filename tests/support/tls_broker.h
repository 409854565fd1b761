#pragma once

// Debian's mosquitto on 127.0.0.1, TLS only, with a CA and server certificate
// made by openssl for this broker alone (no host name in it that clients
// could check).
//
//   TlsBroker cloud;                                  // started, keeps sessions
//   TlsBroker local({.startNow = false, .persistence = false});
//   PeopleCounter counter(client, local.caFile());    // client on local.uri()
//   local.start();
//   local.publish("site/live_counts", R"({"counts":[]})");
//   local.restart();                                  // forgets every session
//
// The destructor stops the broker and removes its directory.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

struct TlsBrokerOptions {
  uint16_t port = 0;         // 0: one that is free
  bool startNow = true;      // false: certificates made, start() later
  // On: sessions and subscriptions survive stop(), crash() and start(), like
  // a cloud broker that restarts. Off: a client that comes back finds no
  // session of its own.
  bool persistence = true;
  // Not 0: a client that sends a larger packet is disconnected, and the
  // packet is never acknowledged.
  std::size_t maxPacketSize = 0;
};

// This process's sockets connected to `port` on loopback: a client's
// connection to a broker, to shut it as the broker's close would.
std::set<int> socketsConnectedTo(uint16_t port);

class TlsBroker {
 public:
  explicit TlsBroker(TlsBrokerOptions options = {});
  ~TlsBroker();
  TlsBroker(const TlsBroker&) = delete;
  TlsBroker& operator=(const TlsBroker&) = delete;

  // Starts mosquitto and waits until it accepts connections; throws when it
  // does not within a few seconds.
  void start();
  void stop();
  void restart() { stop(); start(); }
  // Stops answering without closing anything: what is sent now stays
  // unacknowledged.
  void freeze();
  // Dies without a word, as a crashed broker host would.
  void crash();

  uint16_t port() const { return port_; }
  std::string uri() const { return "ssl://127.0.0.1:" + std::to_string(port_); }
  // The trust store that verifies this broker's certificate.
  std::string caFile() const { return dir_.file("ca.crt"); }
  // A directory of its own for clients' persistence.
  std::string persistenceDirectory() const { return dir_.file("persistence"); }
  std::string log() const { return dir_.read("mosquitto.log"); }
  // How often the client with this id has connected, by the log.
  std::size_t connections(const std::string& clientId) const;
  // The MQTT protocol level of each of its connections, in order, by the
  // log: 3 for MQTT 3.1, 4 for 3.1.1, 5 for 5.0.
  std::vector<int> protocolLevels(const std::string& clientId) const;
  // This process's socket of the client's newest connection, by the source
  // port the log names; -1 when there is none.
  int newestConnectionSocket(const std::string& clientId) const;

  // One message at QoS 1 through mosquitto_pub over TLS; an empty payload is
  // sent as a zero-length message. Returns whether mosquitto_pub succeeded.
  bool publish(const std::string& topic, const std::string& payload) const;

 private:
  void makeCertificates() const;
  void writeConfiguration(const TlsBrokerOptions& options) const;
  bool exited();

  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};
