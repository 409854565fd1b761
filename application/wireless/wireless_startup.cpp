#include "application/wireless/wireless_startup.h"

#include <boost/asio/io_context.hpp>

#include "application/logging.h"
#include "application/periodic_thread.h"
#include "application/wireless/wireless_server.h"

void startWirelessServer() {
  static boost::asio::io_context io;
  try {
    WirelessServer::GetInstance(io);
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("Wireless logger server not started: ") + e.what());
    return;
  }
  // Made after the server: at exit it stops the context and joins before the
  // server and then the context go.
  static PeriodicThread ioThread;
  ioThread.start(
      "wireless-io",
      [] {
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception& e) {
            // Every handler catches its own errors; this only keeps the other
            // loggers served should one slip through.
            makeLog(emergency, std::string("Wireless I/O thread: ") + e.what());
          }
        }
      },
      [] { io.stop(); });
}
