#pragma once

// A TCP relay on 127.0.0.1 to a port of the same host, which can close the
// connections it holds, as a broker's host or a middlebox would.
//
//   TcpRelay relay(broker.port());
//   client connects to relay.port() ...
//   relay.closeAll();
//
// The destructor closes everything and joins its threads.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TcpRelay {
 public:
  explicit TcpRelay(uint16_t to);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }
  void closeAll();

 private:
  void acceptLoop();
  void relay(int client);

  uint16_t to_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::set<int> open_;  // both ends of every relayed connection
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};
