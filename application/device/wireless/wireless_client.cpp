/*
 * Connects a TCP client by running its own io_context on the caller's thread until the async
 * connect finishes. A close is posted to that context and runs only when the context runs again.
 * The outgoing message queue is guarded by a mutex. writeHandler removes the first message after a
 * successful write and closes the socket after a failed one.
 */
#include "application/device/wireless/wireless_client.h"

#include <iostream>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "application/logging.h"

Wirelessclient::Wirelessclient(uint16_t deviceTCPPort) : tcpPort(deviceTCPPort), socket(ioService) {}

// The posted close runs only if the context runs again, so the destructor also closes the socket
// directly, ignoring errors.
Wirelessclient::~Wirelessclient() {
  close();
  boost::system::error_code ignored;
  if (socket.is_open()) socket.close(ignored);
}

void Wirelessclient::EstablishConnection() {
  if (getConnection()) return;
  const boost::asio::ip::address address = boost::asio::ip::make_address(getIPAddress());
  socket.async_connect(boost::asio::ip::tcp::endpoint(address, getTCPPort()),
                       [this](const boost::system::error_code& err) { connectHandler(err); });
  // A context that has run out of work must be restarted, or run() returns at once.
  ioService.restart();
  ioService.run();
}

void Wirelessclient::close() {
  boost::asio::post(ioService, [this] { closeSocket(); });
}

void Wirelessclient::insertMessgaeQueue(WirelessMessage message) {
  std::lock_guard<std::mutex> guard(wirelessMessageLock);
  messageQueue.push_back(std::move(message));
}

void Wirelessclient::eraseFirstMessgaeFromQueue() {
  std::lock_guard<std::mutex> guard(wirelessMessageLock);
  if (!messageQueue.empty()) messageQueue.erase(messageQueue.begin());
}

std::vector<WirelessMessage> Wirelessclient::queuedMessages() const {
  std::lock_guard<std::mutex> guard(wirelessMessageLock);
  // Returns a copy taken under the lock.
  return messageQueue;
}

void Wirelessclient::connectHandler(const boost::system::error_code& err) {
  if (err) return;
  std::cout << err << std::endl;
  makeLog(emergency, "wireless Client Connected!");
}

void Wirelessclient::writeHandler(const boost::system::error_code& err) {
  std::cout << err << std::endl;
  makeLog(emergency, "Write Completed!");
  if (err) {
    closeSocket();
  } else {
    eraseFirstMessgaeFromQueue();
  }
}

void Wirelessclient::closeSocket() {
  makeLog(emergency, "Socket Closed!");
  if (socket.is_open()) socket.close();
}
