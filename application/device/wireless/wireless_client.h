#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

// An outgoing TCP client that a wireless device holds. The loggers reach the
// gateway through the wireless server instead, so nothing starts this client:
// it keeps its settings and its queue of outgoing messages, and connects only
// when EstablishConnection is called.
class IWirelessclient {
 public:
  virtual ~IWirelessclient() = default;
  virtual void read() const = 0;
  virtual void EstablishConnection() = 0;
  virtual void setConnection(bool connected) = 0;
  virtual bool getConnection() const = 0;
};

struct WirelessMessage {
  std::string messageData;
  int32_t bodyLength = 0;
};

class Wirelessclient : public IWirelessclient {
 public:
  // Loopback: the client is never pointed at a remote server by default.
  static constexpr const char* defaultServerAddress = "127.0.0.1";

  explicit Wirelessclient(uint16_t deviceTCPPort);
  ~Wirelessclient() override;
  Wirelessclient(const Wirelessclient&) = delete;
  Wirelessclient& operator=(const Wirelessclient&) = delete;

  void read() const override {}
  // Connects to the address and port unless already marked connected, running
  // the client's own I/O context on the calling thread until the connect has
  // completed. Raises boost::system::system_error for an address that is not
  // an IP address.
  void EstablishConnection() override;
  void setConnection(bool connected) override { this->connected = connected; }
  bool getConnection() const override { return connected; }

  // Posts the close to the client's own I/O context; it runs only when that
  // context runs again.
  virtual void close();
  virtual int32_t wirelessRead() const { return 1; }
  virtual boost::asio::ip::tcp::socket& GetSocket() { return socket; }
  virtual void setIPaddress(std::string address) { IPaddress = std::move(address); }
  virtual void setTCPPort(uint16_t port) { tcpPort = port; }
  virtual void insertMessgaeQueue(WirelessMessage message);
  virtual std::string getIPAddress() const { return IPaddress; }
  virtual uint16_t getTCPPort() const { return tcpPort; }
  virtual void eraseFirstMessgaeFromQueue();

  std::vector<WirelessMessage> queuedMessages() const;

 private:
  virtual void connectHandler(const boost::system::error_code& err);
  virtual void writeHandler(const boost::system::error_code& err);
  virtual void closeSocket();

  std::string IPaddress = defaultServerAddress;
  uint16_t tcpPort;
  boost::asio::io_context ioService;
  boost::asio::ip::tcp::socket socket;
  // Guards messageQueue.
  mutable std::mutex wirelessMessageLock;
  bool connected = false;
  WirelessMessage readMsg;
  std::vector<WirelessMessage> messageQueue;
};
