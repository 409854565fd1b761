#include "application/device/modbus/modbus_device.h"

#include <algorithm>

#include "application/logging.h"

MODBUSDevice::MODBUSDevice(IMODBUSClient* modbusClient, std::string& deviceType,
                           std::chrono::milliseconds reconnectWait)
    : client(modbusClient), device(deviceType), reconnectWait(reconnectWait) {}

MODBUSDevice::~MODBUSDevice() { stopReading(); }

void MODBUSDevice::startReading() { consumeThread.start("modbus-poll", [this] { consumeLoop(); }); }

void MODBUSDevice::stopReading() { consumeThread.stop(); }

bool MODBUSDevice::pause(std::chrono::milliseconds duration) { return consumeThread.pause(duration); }

void MODBUSDevice::consumeLoop() {
  makeLog(emergency, "void MODBUSDevice::consumeLoop()");
  if (!pause(std::chrono::seconds(1))) return;
  for (;;) {
    if (client->getConnection())
      pollOnce();
    else
      client->EstablishConnection(client);
    if (!pause(client->getConnection() ? pollInterval() : reconnectWait)) return;
  }
}

std::chrono::milliseconds MODBUSDevice::pollInterval() const {
  // Capped so that an absurd setting cannot overflow the clock arithmetic.
  constexpr uint64_t longestPollSeconds = 1'000'000'000;
  return std::chrono::seconds(std::min<uint64_t>(pollrate.load(), longestPollSeconds));
}

void MODBUSDevice::pollOnce() {
  std::lock_guard<std::mutex> guard(IMODBUSClient::getRTULock());
  // Another sensor on the same RTU client may have lost the line while this
  // thread waited for the lock; its context is then about to be replaced.
  if (client->getConnection()) fetchData(client);
}
