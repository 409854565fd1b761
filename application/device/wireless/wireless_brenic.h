#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "application/device/wireless/wireless_device.h"

// A wireless environment logger. Its record queue keeps every record until
// the payload that carries it has been handed over; a refused record goes back
// to be taken again, so a record leaves the queue only once the MQTT library
// holds it.
class wirelessBrenic : public WirelessDevice {
 public:
  // Positions stored at most this many handed-over records apart while the
  // queue drains (each store is a synced file write).
  static constexpr uint32_t positionStoreInterval = 8;

  wirelessBrenic(IWirelessclient* wirelessClient, std::string& deviceType);

  nlohmann::json GetTeleMetryData() const override;
  nlohmann::json GetAttributeData() const override { return nullptr; }
  std::string GetTimeStamp() const override;
  std::function<void(bool handedOver)> TelemetryHandOver() const override;

  void fetchData(IWirelessclient*) override {}
  void SetBatteryStatus(std::string status) override { m_strBatteryStatus = std::move(status); }
  void setDeviceData(brenicDataStruct record) override;
  void appendDeviceData(std::list<brenicDataStruct> records) override;
  uint32_t getDeviceDataSize() const override;
  uint32_t unpublishedRecords() const override;
  uint32_t lastPeriod() const override { return m_lastPeriod; }
  void setLastPeriod(const uint32_t& period) override { m_lastPeriod = period; }
  uint32_t lastRecord() const override { return m_lastRecord; }
  void setLastRecord(const uint32_t& record) override { m_lastRecord = record; }
  void SetModelNumber(const std::string& model) override { modelNumber = model; }
  std::string GetModelNumber() const override { return modelNumber; }
  void SetTaskingConfigurationStruct(brenicTaskingStuct task) override { m_brenicTaskingStuct = std::move(task); }
  bool getInitTasking() const override { return m_bInitTasking; }
  void setInitTasking(bool pending) override { m_bInitTasking = pending; }
  brenicTaskingStuct getBrenicTaskingStuct() const override { return m_brenicTaskingStuct; }
  void setPositionSink(PositionSink sink) override;
  void markFetchedTo(FetchPosition position, std::function<void()> then = {}) override;
  void markMemoryReset(FetchPosition position, std::function<void()> then = {}) override;

  std::string GetTelemetryTypeAsString(telemertyType type) const;
  std::string batteryStatus() const { return m_strBatteryStatus; }

 private:
  enum class Stage { waiting, taken, handedOver };
  // A queued record, or a fetch mark (no record, handed over from the start).
  struct Entry {
    uint64_t sequence = 0;
    FetchPosition position;
    Stage stage = Stage::waiting;
    bool isRecord = true;
    bool reset = false;
    brenicDataStruct record;
    std::function<void()> then;
  };

  void push(Entry entry);
  void mark(FetchPosition position, bool reset, std::function<void()> then);
  void handOver(uint64_t sequence, bool handedOver);
  // Drops the handed-over entries at the front and reports the position of
  // the last one when it is time to store it. Caller holds mMessageLock.
  void settle() const;
  nlohmann::json telemetryOf(const brenicDataStruct& record) const;

  uint32_t m_lastPeriod = 1;
  uint32_t m_lastRecord = 0;
  // Oldest first; guarded by mMessageLock.
  mutable std::deque<Entry> brenicDataList;
  uint64_t m_lastSequence = 0;
  mutable uint32_t m_waiting = 0;
  mutable uint32_t m_settledSinceStore = 0;
  PositionSink m_positionSink;
  std::map<telemertyType, std::string> telemertyTypeStrings;
  // Publishing thread only: the record last taken and not yet announced.
  mutable std::string dataTimeStamp;
  mutable uint64_t m_takenSequence = 0;
  // Guards brenicDataList and everything kept with it above; taken before
  // logLock.
  mutable std::mutex mMessageLock;
  std::string modelNumber;
  std::string m_strBatteryStatus;
  brenicTaskingStuct m_brenicTaskingStuct;
  bool m_bInitTasking = false;
};
