#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "application/device/modbus/imodbus_client.h"

// A Modbus client over libmodbus: Modbus TCP to one sensor, or Modbus RTU on
// the one serial line that all RTU sensors share. Failures are logged with
// libmodbus's own text and reported through results; nothing is thrown.
class MODBUSClient : public IMODBUSClient {
 public:
  // The RTU client. A serial line that cannot be opened is retried after
  // rtuRetryWait, for ever.
  MODBUSClient(std::string deviceComPort, int deviceBaud, char deviceParity, int deviceStopBit,
               uint32_t deviceRTUTimeout, std::chrono::milliseconds rtuRetryWait = std::chrono::seconds(30));
  // The TCP client of one sensor.
  MODBUSClient(const std::string IPaddress, int deviceTcpPort, uint32_t deviceTCPTimeout);
  ~MODBUSClient() override;
  MODBUSClient(const MODBUSClient&) = delete;
  MODBUSClient& operator=(const MODBUSClient&) = delete;

  void setMODBUSClient(modbus_t* modbusCTX, uint8_t clientAddress) override;
  int modbusWriteRead(int writeBaseRegister, int writeNumberOfRegisters, uint16_t* src, int readBaseRegister,
                      int readNumberOfRegisters, uint16_t* dest) const override;
  int modbusRead(int baseRegister, int numberOfRegisters, uint16_t* dest) const override;
  modbus_t* getModbusClient() const override { return ctx.load(); }
  void EstablishConnection(IMODBUSClient* object) override;
  void setConnection(bool activeConnection) override;
  bool getConnection() const override { return connected.load(); }
  void setTCPTimeout(uint32_t deviceTCPtimeout) override { tcpTimeout = deviceTCPtimeout; }
  void setRTUTimeout(uint32_t deviceRTUtimeout) override { rtuTimeout = deviceRTUtimeout; }
  uint32_t getTCPTimeout() const override { return tcpTimeout; }
  uint32_t getRTUTimeout() const override { return rtuTimeout; }
  modbus_t* getModbusCTX() const override { return ctx.load(); }
  void setMODBUSCTX(modbus_t* modbusCTX) override { ctx = modbusCTX; }
  bool getMODBUSError() const override { return modbusReadError.load(); }
  void setMODBUSError(bool deviceReadError) override { modbusReadError = deviceReadError; }

  virtual void setRTUPort(std::string deviceCOMPort) { port = deviceCOMPort; }
  virtual std::string getRTUPort() const { return port; }

  const std::string& getIPAddress() const { return clientIPAddress; }
  int getTCPPort() const { return tcpPort; }
  int getBaud() const { return baud; }
  char getParity() const { return parity; }
  int getStopBit() const { return stopBit; }
  bool isIPConnection() const { return ipConnection; }

 private:
  void connectTCP();
  void connectRTU();
  // Closes and frees the context of an earlier connection, if any.
  void releaseContext();
  // The sensor's name in read-failure lines: its address, or its unit id.
  std::string sensorName() const;

  std::string clientIPAddress;
  std::atomic<uint8_t> clientRTUID{255};
  int tcpPort = 502;
  std::string port;
  int baud = 38400;
  char parity = static_cast<char>(0xFF);
  int dataBit = 8;
  int stopBit = 1;
  // Replaced only by EstablishConnection while the client is disconnected;
  // used by polls only while it is connected.
  std::atomic<modbus_t*> ctx{nullptr};
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> tcpTimeout{UINT32_MAX};
  std::atomic<uint32_t> rtuTimeout{UINT32_MAX};
  bool ipConnection = false;
  std::atomic<bool> modbusReadError{false};

  std::chrono::milliseconds rtuRetryWait{std::chrono::seconds(30)};
  // Serialises connection attempts: when two RTU sensors find the shared line
  // down at once, the second waits and then finds it connected.
  std::mutex connectLock;
};
