/*
 * Forwards TCP connections from a kernel-chosen loopback port to a fixed loopback port, with one
 * thread for each connection, so a test can cut them all at once. The acceptor thread starts the
 * relay threads. Each relay enters both of its sockets in open_, and closeAll shuts those down so
 * that both peers see the connection end. The destructor first stops accepting, then shuts and
 * joins everything.
 */
#include "support/tcp_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/loopback_port.h"

TcpRelay::TcpRelay(uint16_t to) : to_(to) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname then reads back which one it chose, and
  // that is the value port() returns.
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("relay not listening");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  // shutdown wakes the acceptor that is blocked in accept4 so that join can return; stopping_ is
  // set first so the loop exits instead of retrying.
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  closeAll();
  for (auto& t : relays_) t.join();
}

void TcpRelay::closeAll() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int fd : open_) shutdown(fd, SHUT_RDWR);
}

void TcpRelay::acceptLoop() {
  for (;;) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_) {
      if (client >= 0) close(client);
      return;
    }
    if (client < 0) continue;
    std::lock_guard<std::mutex> guard(lock_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

// Copies both ways until either end closes.
void TcpRelay::relay(int client) {
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopbackAddress(to_);
  if (server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      open_.insert(client);
      open_.insert(server);
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    for (bool open = true; open && !stopping_;) {
      // The 200 ms timeout lets the loop notice stopping_ even when neither end sends anything.
      if (poll(ends, 2, 200) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
        // A read of 0 (that end closed), a read error or a short send ends the relay in both
        // directions.
        open = got > 0 && send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase(client);
    open_.erase(server);
  }
  if (server >= 0) close(server);
  close(client);
}
