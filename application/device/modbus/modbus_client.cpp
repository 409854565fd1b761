/*
 * Wraps libmodbus for one TCP sensor, or for the serial line shared by RTU sensors.
 * EstablishConnection, under connectLock, frees any old context and builds a new one. The new
 * context is stored in ctx before connected turns true. Reads and writes then use ctx, log
 * failures with libmodbus's text and return error numbers instead of throwing.
 */
#include "application/device/modbus/modbus_client.h"

#include <cerrno>
#include <thread>

#include "application/logging.h"

namespace {
// Stands in for an address in the log lines of the RTU client.
const char* const rtuPlaceholderAddress = "RTU";

std::string modbusErrorText(int errorNumber) { return modbus_strerror(errorNumber); }

bool isLostConnection(int errorNumber) {
  return errorNumber == ETIMEDOUT || errorNumber == ECONNREFUSED || errorNumber == ECONNRESET ||
         errorNumber == EPIPE;
}
}  // namespace

MODBUSClient::MODBUSClient(std::string deviceComPort, int deviceBaud, char deviceParity, int deviceStopBit,
                           uint32_t deviceRTUTimeout, std::chrono::milliseconds rtuRetryWait)
    : clientIPAddress(rtuPlaceholderAddress),
      port(std::move(deviceComPort)),
      baud(deviceBaud),
      parity(deviceParity),
      stopBit(deviceStopBit),
      rtuTimeout(deviceRTUTimeout),
      ipConnection(false),
      rtuRetryWait(rtuRetryWait) {}

MODBUSClient::MODBUSClient(const std::string IPaddress, int deviceTcpPort, uint32_t deviceTCPTimeout)
    : clientIPAddress(IPaddress), tcpPort(deviceTcpPort), tcpTimeout(deviceTCPTimeout), ipConnection(true) {}

MODBUSClient::~MODBUSClient() { releaseContext(); }

void MODBUSClient::releaseContext() {
  // exchange leaves ctx null before the old context is closed and freed, so a second call, such as
  // the destructor's after a reconnect, finds nothing to release.
  if (modbus_t* old = ctx.exchange(nullptr)) {
    modbus_close(old);
    modbus_free(old);
  }
}

std::string MODBUSClient::sensorName() const {
  // RTU sensors all share one placeholder address, so their unit id names them instead; it stays
  // 255 until setMODBUSClient sets one.
  return ipConnection ? clientIPAddress : std::to_string(clientRTUID.load());
}

void MODBUSClient::setMODBUSClient(modbus_t* modbusCTX, uint8_t clientAddress) {
  clientRTUID = clientAddress;
  // The unit id goes on the context passed in, which need not be ctx. A failure is only logged,
  // and clientRTUID has already changed.
  if (modbus_set_slave(modbusCTX, clientAddress) == -1)
    makeLog(emergency, "Client ID Set failed: " + modbusErrorText(errno));
}

int MODBUSClient::modbusRead(int baseRegister, int numberOfRegisters, uint16_t* dest) const {
  int result = modbus_read_registers(ctx.load(), baseRegister, numberOfRegisters, dest);
  if (result == -1) makeLog(emergency, "Read failed: " + sensorName() + ": " + modbusErrorText(errno));
  return result;
}

int MODBUSClient::modbusWriteRead(int writeBaseRegister, int writeNumberOfRegisters, uint16_t* src,
                                  int readBaseRegister, int readNumberOfRegisters, uint16_t* dest) const {
  int result = modbus_write_and_read_registers(ctx.load(), writeBaseRegister, writeNumberOfRegisters, src,
                                               readBaseRegister, readNumberOfRegisters, dest);
  if (result != -1) return result;
  // errno is copied at once so that the later calls cannot change it.
  int errorNumber = errno;
  // An exception response is returned unlogged for the caller to report. For example, an
  // illegal-data-address answer yields its EMBX number, not -1.
  if (isExceptionResponse(errorNumber)) return errorNumber;
  makeLog(emergency, "Write/Read failed: Register That failed is - " + std::to_string(readBaseRegister) +
                         " With Error Code: " + modbusErrorText(errorNumber));
  // Only the four lost-connection numbers pass through, so callers can tell a dropped link from
  // other failures, which all become -1.
  return isLostConnection(errorNumber) ? errorNumber : -1;
}

void MODBUSClient::setConnection(bool activeConnection) {
  if (activeConnection) makeLog(emergency, "Modbus Connected!" + clientIPAddress);
  connected = activeConnection;
}

void MODBUSClient::EstablishConnection(IMODBUSClient* object) {
  // A call made for another client is forwarded to it, so that client's own lock and settings
  // apply.
  if (object != this) {
    object->EstablishConnection(object);
    return;
  }
  std::lock_guard<std::mutex> guard(connectLock);
  // A thread that waited on the lock while another connected returns here without reconnecting.
  if (getConnection()) return;
  // The context of the lost connection is not used by anyone any more: polls
  // only use the context while the client is connected.
  releaseContext();
  if (ipConnection)
    connectTCP();
  else
    connectRTU();
}

void MODBUSClient::connectTCP() {
  modbus_t* attempt = modbus_new_tcp(clientIPAddress.c_str(), tcpPort);
  if (attempt == nullptr) {
    makeLog(emergency, "Modbus IP Connection failed: " + modbusErrorText(errno) + clientIPAddress);
    return;
  }
  // The time-out is in whole seconds, with zero microseconds.
  modbus_set_response_timeout(attempt, tcpTimeout, 0);
  makeLog(emergency, "TCP Time out for modbus connection response: " + std::to_string(tcpTimeout.load()));
  if (modbus_connect(attempt) == -1) {
    // errno is saved before modbus_free can change it.
    int errorNumber = errno;
    modbus_free(attempt);
    makeLog(emergency, "Modbus IP Connection failed: " + modbusErrorText(errorNumber) + clientIPAddress);
    return;
  }
  ctx = attempt;
  setMODBUSError(false);
  setConnection(true);
}

void MODBUSClient::connectRTU() {
  // Retries until the line opens, waiting rtuRetryWait after each failure; connectLock stays held
  // throughout.
  for (;;) {
    // modbus_new_rtu refuses bad settings (an unknown parity, an empty port)
    // with a null context and errno set; that counts as a failed attempt.
    modbus_t* attempt = modbus_new_rtu(port.c_str(), baud, parity, dataBit, stopBit);
    if (attempt != nullptr && modbus_connect(attempt) == 0) {
      ctx = attempt;
      // For RTU the time-out is set after connecting, while TCP sets it before.
      modbus_set_response_timeout(attempt, rtuTimeout, 0);
      makeLog(emergency, "RTU Reconnected");
      setConnection(true);
      return;
    }
    makeLog(emergency, "RTU Connection failed: " + modbusErrorText(errno));
    // A null attempt has nothing to free.
    if (attempt != nullptr) modbus_free(attempt);
    std::this_thread::sleep_for(rtuRetryWait);
  }
}
