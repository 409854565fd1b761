#pragma once

#include <cstdint>
#include <mutex>

#include <modbus/modbus.h>

// A Modbus connection as the sensor devices use it. Every register request of
// every Modbus device is made while holding getRTULock(), so requests on a
// shared serial line never overlap.
class IMODBUSClient {
 public:
  virtual ~IMODBUSClient() = default;

  // Makes clientAddress the unit id of the context's requests.
  virtual void setMODBUSClient(modbus_t* modbusCTX, uint8_t clientAddress) = 0;
  // One write-multiple-registers-then-read request. Returns the number of
  // registers read; on failure the error number for a lost connection
  // (ETIMEDOUT, ECONNREFUSED, ECONNRESET, EPIPE), libmodbus's error number
  // of the exception when the sensor answered with one (see
  // isExceptionResponse; the caller reports it), else -1.
  virtual int modbusWriteRead(int writeBaseRegister, int writeNumberOfRegisters, uint16_t* src,
                              int readBaseRegister, int readNumberOfRegisters, uint16_t* dest) const = 0;
  // Reads holding registers; the number read, or -1.
  virtual int modbusRead(int baseRegister, int numberOfRegisters, uint16_t* dest) const = 0;
  virtual modbus_t* getModbusClient() const = 0;
  // Connects when not connected; callers pass the client itself.
  virtual void EstablishConnection(IMODBUSClient* object) = 0;
  virtual void setConnection(bool activeConnection) = 0;
  virtual bool getConnection() const = 0;
  // Response time-outs in seconds; they take effect at the next connection.
  virtual void setTCPTimeout(uint32_t deviceTCPtimeout) = 0;
  virtual void setRTUTimeout(uint32_t deviceRTUtimeout) = 0;
  virtual uint32_t getTCPTimeout() const = 0;
  virtual uint32_t getRTUTimeout() const = 0;
  virtual modbus_t* getModbusCTX() const = 0;
  virtual void setMODBUSCTX(modbus_t* modbusCTX) = 0;
  // Whether the last record-count read failed.
  virtual bool getMODBUSError() const = 0;
  virtual void setMODBUSError(bool deviceReadError) = 0;

  // A result of modbusWriteRead that is the sensor's exception response
  // (illegal data address, say): the request was understood and refused, and
  // the connection stands.
  static bool isExceptionResponse(int result) { return result >= EMBXILFUN && result <= EMBXGTAR; }

  // The one process-wide lock held around every poll of every Modbus device.
  static std::mutex& getRTULock() {
    static std::mutex rtuLOCK;
    return rtuLOCK;
  }
};
