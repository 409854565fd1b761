#pragma once

// The wireless data logger as the rest of the gateway sees it. Two threads
// meet here: the logger connection handler (on the wireless I/O thread)
// queues the records it fetched, each with its place in the logger's memory;
// the wireless publishing thread takes one record per second, and once the
// payload that carries it has been handed to the MQTT library (or refused),
// the cloud publisher says so through the notice of TelemetryHandOver.
//
// Fetch positions: a logger's memory is numbered by period and, within a
// period, by record from 1. Position (P, R) means "fetched through record R
// of period P". The position that survives a restart (the fetch-position
// file) never runs ahead of what the MQTT library holds: the device reports
// it to its position sink only when every record queued before it has been
// handed over. Records are then fetched again at worst, never lost.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "application/device/idevice.h"
#include "application/device/wireless/wireless_client.h"
#include "application/device/wireless/wireless_tasking.h"

enum telemertyType { ch_int = 0, ch_ext1, ch_ext2, ch_ext3, ch_ext4, door, battery };

struct FetchPosition {
  int32_t period = 1;
  int32_t record = 0;
  bool operator==(const FetchPosition&) const = default;
};

// One logger record as queued: its logged time in seconds since the epoch
// (decimal), the JSON text of each channel's reading, and where it lies in
// the logger's memory.
struct brenicDataStruct {
  std::string timeStamp;
  std::map<telemertyType, std::string> telemetry;
  FetchPosition position;
};

// Receives a position once it is safe to keep across a restart. `reset`: the
// logger's memory was restarted since the last position handed on, so this
// one may lie before it. `then` is work to do right after the position has
// been stored (may be empty).
using PositionSink =
    std::function<void(const std::string& serial, FetchPosition position, bool reset, std::function<void()> then)>;

class WirelessDevice : public Idevice {
 public:
  WirelessDevice(IWirelessclient* wirelessClient, std::string& deviceType);

  virtual void fetchData(IWirelessclient* client) = 0;
  virtual void SetBatteryStatus(std::string status) = 0;
  virtual void setDeviceData(brenicDataStruct record) = 0;
  virtual void appendDeviceData(std::list<brenicDataStruct> records) = 0;
  // Records waiting to be taken by the publisher.
  virtual uint32_t getDeviceDataSize() const = 0;
  // Records not yet handed to the MQTT library: waiting, or taken and still
  // on their way. The logger is not fetched again until this is 0.
  virtual uint32_t unpublishedRecords() const = 0;
  virtual uint32_t lastPeriod() const = 0;
  virtual void setLastPeriod(const uint32_t& period) = 0;
  virtual uint32_t lastRecord() const = 0;
  virtual void setLastRecord(const uint32_t& record) = 0;
  virtual void SetModelNumber(const std::string& model) = 0;
  virtual std::string GetModelNumber() const = 0;
  virtual void SetTaskingConfigurationStruct(brenicTaskingStuct task) = 0;
  virtual bool getInitTasking() const = 0;
  virtual void setInitTasking(bool pending) = 0;
  virtual brenicTaskingStuct getBrenicTaskingStuct() const = 0;

  // Where safe positions go (the wireless server stores them on its thread).
  virtual void setPositionSink(PositionSink sink) = 0;
  // The logger has been fetched through `position`; it is handed to the sink
  // (with `then`) once every record queued before this call has been handed
  // over, at once when there is none.
  virtual void markFetchedTo(FetchPosition position, std::function<void()> then = {}) = 0;
  // The same for a restart of the logger's memory: fetching starts again at
  // `position`, before the positions handed on so far.
  virtual void markMemoryReset(FetchPosition position, std::function<void()> then = {}) = 0;

  IWirelessclient* client;
  std::string device;
  uint64_t pollrate;
  std::string modelNumber;
};
