#include "application/wireless_startup.h"

#include <thread>

#include <boost/asio/io_context.hpp>

#include "application/logging.h"
#include "application/wireless_server.h"

void startWirelessServer() {
  // Never destroyed: the I/O thread runs it until the process ends.
  static auto* io = new boost::asio::io_context();
  try {
    WirelessServer::GetInstance(*io);
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("Wireless logger server not started: ") + e.what());
    return;
  }
  std::thread([] {
    for (;;) {
      try {
        io->run();
        return;
      } catch (const std::exception& e) {
        // Every handler catches its own errors; this only keeps the other
        // loggers served should one slip through.
        makeLog(emergency, std::string("Wireless I/O thread: ") + e.what());
      }
    }
  }).detach();
}
