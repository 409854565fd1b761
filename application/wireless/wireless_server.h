#pragma once

// The listening endpoint of the wireless loggers: TCP port 10050 on every
// IPv4 address, one I/O context, one thread running it. Each accepted
// connection gets a fresh con_handler that leads that logger's dialogue by
// itself; the server keeps no list of connections and reads none of their
// traffic. Exactly one accept is pending at any time. An accept that fails
// for want of descriptors or memory waits acceptBackoff before the next one;
// other failures accept again at once; only a cancelled accept stops it.
//
// The server also keeps the loggers' fetch positions (FetchPositions, read
// at start-up): each logger hands it a position once the records before it
// are with the MQTT library, and the server stores it on its own thread.

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "application/wireless/logger_connection.h"

class WirelessServer {
 public:
  // The gateway's one server, created by the first call on that I/O context
  // with the default options and the configured loggers; later calls return
  // it and ignore their argument. Raises boost::system::system_error when
  // the port cannot be opened, bound or listened on; a later call tries again.
  static WirelessServer* GetInstance(boost::asio::io_context& io_service);

  // Raises boost::system::system_error like GetInstance.
  WirelessServer(boost::asio::io_context& io_service, WirelessServerOptions options);
  // Run with the I/O context stopped: pending work is dropped with the context.
  ~WirelessServer();
  WirelessServer(const WirelessServer&) = delete;
  WirelessServer& operator=(const WirelessServer&) = delete;

  void start_accept();
  void handle_accept(con_handler::pointer connection, const boost::system::error_code& err);

  // The port actually bound (the configured one, or the system's choice for 0).
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void storePositionsOnThisThread();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::io_context& service_;
  boost::asio::steady_timer backoff_;
  std::shared_ptr<LoggerContext> context_;
};
