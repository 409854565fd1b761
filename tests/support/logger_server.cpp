/*
 * Hosts a WirelessServer inside the test process. The constructor fills the options with test
 * defaults, makes one device per requested logger and lets the caller adjust the options. It then
 * runs the io_context on its own thread until destruction.
 */
#include "support/logger_server.h"

#include <future>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "application/cloud/persistence_sync.h"

LoggerServer::LoggerServer(std::vector<Logger> loggers, const std::function<void(WirelessServerOptions&)>& adjust) {
  WirelessServerOptions options;
  options.address = "127.0.0.1";
  // Port 0 lets the system pick a free port, which port() reads back from the server.
  options.port = 0;
  options.idleTimeout = std::chrono::seconds(5);
  options.acceptBackoff = std::chrono::milliseconds(100);
  options.positionsFile = positionsFile();
  options.taskingFile = taskingFile();
  options.clock = [] { return now; };
  // Captures the directory path by value, so the store factory does not refer back to this object.
  options.syncStore = [directory = dir_.path()] { return syncPersistence(directory); };
  for (const Logger& logger : loggers) {
    std::string type = "Wireless Environment Sensor";
    clients_.push_back(std::make_unique<Wirelessclient>(0));
    devices_.push_back(std::make_unique<wirelessBrenic>(clients_.back().get(), type));
    devices_.back()->SetSerialNumber(logger.serial);
    devices_.back()->SetModelNumber(logger.model);
    // The server keeps raw pointers; clients_ and devices_ own the devices and are declared before
    // server_, so they are destroyed after it.
    options.loggers.push_back(devices_.back().get());
  }
  if (adjust) adjust(options);
  server_ = std::make_unique<WirelessServer>(io_, std::move(options));
  thread_ = std::thread([this] {
    // The work guard keeps run from returning while the server has nothing pending; only io_.stop
    // in the destructor ends the thread.
    auto work = boost::asio::make_work_guard(io_);
    io_.run();
  });
}

LoggerServer::~LoggerServer() {
  // The I/O thread is stopped and joined before the server is destroyed, so no handler runs while
  // it is torn down.
  io_.stop();
  thread_.join();
  server_.reset();
}

void LoggerServer::onIoThread(const std::function<void()>& work) {
  std::promise<void> done;
  // Capturing by reference holds because this call blocks until work has run on the I/O thread.
  boost::asio::post(io_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}
