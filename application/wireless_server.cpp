/*
 * Runs the loggers' TCP listener and stores their fetch positions in a file, all on one I/O
 * context. The constructor opens, binds and listens, then gives each logger a sink for positions
 * and arms the first accept. start_accept and handle_accept then loop, giving every connection a
 * con_handler that shares one LoggerContext. Each position handed to a sink is posted to the I/O
 * thread and written with storeFetchPosition; its follow-up callback runs only after that write
 * succeeds. The destructor empties the sinks and closes the acceptor.
 */
#include "application/wireless_server.h"

#include <boost/asio/post.hpp>

#include "application/device/vaza_config.h"
#include "application/fetch_positions.h"
#include "application/logging.h"

namespace {

// The length of the queue of connections not yet accepted, as passed to listen.
constexpr int listenBacklog = 128;

// Failures that a new accept at once would only repeat.
bool outOfResources(const boost::system::error_code& err) {
  // Running out of descriptors, buffers or memory would make an immediate retry fail again, so
  // these codes lead to the backoff timer instead.
  return err == boost::asio::error::no_descriptors || err == boost::system::errc::too_many_files_open_in_system ||
         err == boost::asio::error::no_buffer_space || err == boost::asio::error::no_memory;
}

}  // namespace

WirelessServer* WirelessServer::GetInstance(boost::asio::io_context& io_service) {
  // The loggers come from the configuration; all other options keep their defaults.
  static WirelessServer server = [&io_service] {
    WirelessServerOptions options;
    options.loggers = VazaConfig::GetInstance().getWirelessBrenicDevices();
    return WirelessServer(io_service, std::move(options));
  }();
  return &server;
}

WirelessServer::WirelessServer(boost::asio::io_context& io_service, WirelessServerOptions options)
    : acceptor_(io_service),
      service_(io_service),
      backoff_(io_service),
      context_(std::make_shared<LoggerContext>(LoggerContext{std::move(options), {}, {}})) {
  using boost::asio::ip::tcp;
  const tcp::endpoint endpoint(boost::asio::ip::make_address_v4(context_->options.address), context_->options.port);
  acceptor_.open(endpoint.protocol());
  // Must come before bind, so that the port can be taken again while connections from an earlier
  // run linger.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(listenBacklog);
  // Sinks are installed only after the port is listening, so a constructor that throws leaves no
  // logger pointing at it.
  storePositionsOnThisThread();
  makeLog(notice, "****************** Wireless Server intinialized ********************");
  start_accept();
}

WirelessServer::~WirelessServer() {
  // Clearing the sinks stops loggers from posting toward a destroyed server.
  for (WirelessDevice* logger : context_->options.loggers) logger->setPositionSink({});
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

// Positions come from the publishing threads; the file is only ever written
// here, on the I/O thread, in the order the positions were handed on.
void WirelessServer::storePositionsOnThisThread() {
  boost::asio::io_context& io = service_;
  // The path is copied, so the posted work depends neither on the server nor on the context.
  const std::string path = context_->options.positionsFile;
  for (WirelessDevice* logger : context_->options.loggers) {
    // This sink takes no reset flag; the position and its callback are all it carries.
    logger->setPositionSink([&io, path](const std::string& serial, FetchPosition position, std::function<void()> then) {
      // Posting serializes every file write on the I/O thread, in the order the sinks were called.
      boost::asio::post(io, [path, serial, position, then = std::move(then)] {
        makeLog(debug, "Fetch position of " + serial + ": " + std::to_string(position.period) + "/" +
                           std::to_string(position.record));
        // What follows a position (the removal of a finished task) relies on it.
        if (storeFetchPosition(path, serial, position) && then) then();
      });
    });
  }
}

void WirelessServer::start_accept() {
  // A closed acceptor means the destructor has run, which ends the loop.
  if (!acceptor_.is_open()) {
    makeLog(notice, "Acceptor is closed. Not accepting new connections.");
    return;
  }
  // A fresh handler for each accept, sharing the server's context.
  con_handler::pointer connection = con_handler::create(service_, context_);
  makeLog(debug, "Waiting for a new client connection...");
  // The captured pointer keeps the connection alive until the accept completes.
  acceptor_.async_accept(connection->socket(), [this, connection](const boost::system::error_code& err) {
    handle_accept(connection, err);
  });
}

void WirelessServer::handle_accept(con_handler::pointer connection, const boost::system::error_code& err) {
  if (!err) {
    makeLog(notice, "New client connected");
    connection->start();
    start_accept();
    return;
  }
  // A cancelled or closed acceptor: no new accept is armed.
  if (err == boost::asio::error::operation_aborted) {
    makeLog(notice, "Accept operation aborted");
    return;
  }
  makeLog(notice, "Accept error: " + err.message());
  // Failures other than exhaustion re-arm at once.
  if (!outOfResources(err)) return start_accept();
  backoff_.expires_after(context_->options.acceptBackoff);
  backoff_.async_wait([this](const boost::system::error_code& waited) {
    // A cancelled timer reports an error, and then no accept follows.
    if (!waited) start_accept();
  });
}
