/*
 * Runs the loggers' TCP listener and their fetch positions on one I/O context. The constructor
 * opens, binds and listens first, so a failure throws before anything else is set up. It then
 * gives each logger its last known position and a sink for new ones, and arms the first accept.
 * From then on, start_accept and handle_accept form a loop in which every connection gets a
 * con_handler sharing the one LoggerContext. The destructor empties the sinks and closes the
 * acceptor, which stops the loop.
 */
#include "application/wireless/wireless_server.h"

#include <boost/asio/post.hpp>

#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "application/wireless/fetch_positions.h"

namespace {

// Passed to listen as the limit of the queue of connections not yet accepted.
constexpr int listenBacklog = 128;

// Failures that a new accept at once would only repeat.
bool outOfResources(const boost::system::error_code& err) {
  // These four codes mean the process or system has run out of descriptors, buffers or memory, so
  // handle_accept waits acceptBackoff before accepting again.
  return err == boost::asio::error::no_descriptors || err == boost::system::errc::too_many_files_open_in_system ||
         err == boost::asio::error::no_buffer_space || err == boost::asio::error::no_memory;
}

}  // namespace

WirelessServer* WirelessServer::GetInstance(boost::asio::io_context& io_service) {
  // Only the loggers come from the configuration; every other option keeps its default value.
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
      context_(std::make_shared<LoggerContext>(std::move(options))) {
  using boost::asio::ip::tcp;
  // make_address_v4 throws on an address that does not parse, just as open, bind and listen throw
  // on failure.
  const tcp::endpoint endpoint(boost::asio::ip::make_address_v4(context_->options.address), context_->options.port);
  acceptor_.open(endpoint.protocol());
  // Set before bind, so that a restarted server can take the port again while connections from its
  // previous run still linger.
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(listenBacklog);
  // Called only after listen has succeeded, so a constructor that throws never leaves a logger's
  // sink pointing at it.
  storePositionsOnThisThread();
  makeLog(notice, "****************** Wireless Server intinialized ********************");
  start_accept();
}

WirelessServer::~WirelessServer() {
  // An empty sink means loggers no longer post positions toward a server that is gone.
  for (WirelessDevice* logger : context_->options.loggers) logger->setPositionSink({});
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

// Start-up positions go to the loggers' devices; later positions come from
// the publishing threads and are stored here, on the I/O thread, in the
// order they were handed on.
void WirelessServer::storePositionsOnThisThread() {
  boost::asio::io_context& io = service_;
  // The context is held by shared pointer so that posted work keeps the position store alive,
  // while io is captured by reference.
  std::shared_ptr<LoggerContext> context = context_;
  for (WirelessDevice* logger : context_->options.loggers) {
    // Seeds each device with the position read at start-up before any connection can start
    // fetching.
    if (std::optional<FetchPosition> known = context_->positions.known(logger->GetSerialNumber())) {
      logger->setLastPeriod(static_cast<uint32_t>(known->period));
      logger->setLastRecord(static_cast<uint32_t>(known->record));
    }
    // The sink may be called from the publishing threads; post moves the update onto the I/O
    // thread, in the order the calls were made.
    logger->setPositionSink([&io, context](const std::string& serial, FetchPosition position, bool reset,
                                           std::function<void()> then) {
      boost::asio::post(io, [context, serial, position, reset, then = std::move(then)] {
        makeLog(debug, "Fetch position of " + serial + ": " + std::to_string(position.period) + "/" +
                           std::to_string(position.record) + (reset ? " (memory restarted)" : ""));
        // Both the reset flag and the follow-up callback are handed on to the position store.
        context->positions.update(serial, position, reset, then);
      });
    });
  }
}

void WirelessServer::start_accept() {
  // The acceptor is closed once the destructor has run, which ends the accept loop.
  if (!acceptor_.is_open()) {
    makeLog(notice, "Acceptor is closed. Not accepting new connections.");
    return;
  }
  con_handler::pointer connection = con_handler::create(service_, context_);
  makeLog(debug, "Waiting for a new client connection...");
  // The lambda holds the connection pointer, which keeps the handler alive until the accept
  // completes.
  acceptor_.async_accept(connection->socket(), [this, connection](const boost::system::error_code& err) {
    handle_accept(connection, err);
  });
}

void WirelessServer::handle_accept(con_handler::pointer connection, const boost::system::error_code& err) {
  if (!err) {
    makeLog(notice, "New client connected");
    // The connection is started before the next accept is armed.
    connection->start();
    start_accept();
    return;
  }
  // Raised when the acceptor is closed or cancelled; no new accept is armed.
  if (err == boost::asio::error::operation_aborted) {
    makeLog(notice, "Accept operation aborted");
    return;
  }
  makeLog(notice, "Accept error: " + err.message());
  // Any other failure accepts again at once.
  if (!outOfResources(err)) return start_accept();
  backoff_.expires_after(context_->options.acceptBackoff);
  backoff_.async_wait([this](const boost::system::error_code& waited) {
    // A non-zero error here means the timer was cancelled, and then no accept follows.
    if (!waited) start_accept();
  });
}
