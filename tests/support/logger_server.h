#pragma once

// A wireless logger server in the test process, on a free loopback port, with
// its own I/O thread, its fetch-position and tasking files in a temporary
// directory, a fixed clock and short time-outs; the loggers it knows are
// real devices made here.
//
//   LoggerServer server({{"A1", "WX416"}});
//   ScriptedLogger logger(server.port());

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "application/device/wireless/wireless_brenic.h"
#include "application/wireless/wireless_server.h"
#include "support/temp_dir.h"

class LoggerServer {
 public:
  struct Logger {
    std::string serial;
    std::string model = "WX416";
  };
  // 05-Mar-2024 14:07:09 UTC: what the gateway's clock reads in these tests.
  static constexpr std::time_t now = 1709647629;

  explicit LoggerServer(std::vector<Logger> loggers,
                        const std::function<void(WirelessServerOptions&)>& adjust = {});
  ~LoggerServer();
  LoggerServer(const LoggerServer&) = delete;
  LoggerServer& operator=(const LoggerServer&) = delete;

  uint16_t port() const { return server_->port(); }
  wirelessBrenic& logger(std::size_t index) { return *devices_.at(index); }
  std::string positionsFile() const { return dir_.file("wlDeviceRecords.json"); }
  std::string taskingFile() const { return dir_.file("wirelessDeviceTaskingConfiguration.json"); }
  const TempDir& dir() const { return dir_; }
  // Runs `work` on the server's I/O thread and waits for it.
  void onIoThread(const std::function<void()>& work);

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<Wirelessclient>> clients_;
  std::vector<std::unique_ptr<wirelessBrenic>> devices_;
  boost::asio::io_context io_;
  std::unique_ptr<WirelessServer> server_;
  std::thread thread_;
};
