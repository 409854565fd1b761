#pragma once

// One wireless logger connection. The logger connects; the gateway leads the
// whole dialogue, one command and one reply at a time, and remembers in
// m_currentState which reply it waits for. Every handler runs on the one
// wireless I/O thread, so handlers share their context without locks.
//
// Lifetime: a handler is owned only by its own pending operations (a read, a
// write, the idle timer); once a step posts nothing more, the last reference
// goes and the destructor closes the connection. Nothing a reply does can
// escape a handler: an unusable reply ends that connection and is logged.
//
// Bounds: a reply may come in several reads, up to max_length octets in all,
// and a read may hold several replies, each taken when it is awaited; a
// reply must be whole within the reply time-out of its command, however much
// trickles in before; at most maxUnidentified connections wait for their
// identity reply (a new one closes the oldest), so a flood of connections
// that never identify leaves room for the loggers; the clock and logging
// repairs are tried a bounded number of times per connection.

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "application/cloud/persistence_sync.h"
#include "application/device/wireless/wireless_device.h"
#include "application/wireless/fetch_positions.h"
#include "application/wireless/logger_reply.h"
#include "bacnet_application.h"

struct WirelessServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = 10050;
  // A reply not whole this long after its command was written ends the
  // connection, whatever octets came before it.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // Connections still waiting for their identity reply; a new one beyond
  // this closes the oldest. Well below the usual 1,024 open files.
  std::size_t maxUnidentified = 64;
  // Wait before accepting again when the process is out of descriptors.
  std::chrono::milliseconds acceptBackoff{std::chrono::seconds(1)};
  // Clock sets and logging starts per connection before the gateway gives up
  // repairing and goes on.
  int repairTries = 3;
  // Records one visit fetches beyond the position of a period's start; the
  // rest wait for the next visit.
  int32_t maxRecordsPerVisit = 3540;
  std::string positionsFile = piwlDeviceRecords;
  std::string taskingFile = piWireleassDeviceTaskingConfiguration;
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  // Makes the MQTT library's store durable before a fetch position that
  // counts records in it as kept is written; false when it could not.
  std::function<bool()> syncStore = [] { return syncPersistence(piMqttPersistenceDirectory); };
  // The configured loggers; fixed once the server runs.
  std::vector<WirelessDevice*> loggers;
};

class con_handler;

// What every connection of one server shares.
struct LoggerContext {
  explicit LoggerContext(WirelessServerOptions settings)
      : options(std::move(settings)), positions(options.positionsFile, options.syncStore) {}

  WirelessServerOptions options;
  // Serial numbers of the loggers in a dialogue right now.
  std::set<std::string> activeLoggers;
  FetchPositions positions;
  // Connections not yet identified, oldest first (expired ones are dropped
  // when the next one arrives).
  std::deque<std::weak_ptr<con_handler>> unidentified;
};

class con_handler : public std::enable_shared_from_this<con_handler> {
 public:
  using pointer = std::shared_ptr<con_handler>;
  enum { max_length = 10240 };

  enum STATE {
    ID_RESPONSE = 0,
    QUERY_SETTINGS_RESPONSE,
    STATUS_RESPONSE,
    CLOCK_RESPONSE,
    LOGGING_RESPONSE,
    PERIOD_RESPONSE,
    RECORD_RESPONSE,
    SET_SYSTEM_RESPONSE,
    TASK_SETTINGS_RESPONSE,
    TASK_SETTINGS_DOOR_RESPONSE,
    TASK_SETTINGS_CH_INT_RESPONSE,
    TASK_SETTINGS_CH_EXT1_RESPONSE,
    TASK_SETTINGS_CH_EXT2_RESPONSE,
    TASK_SETTINGS_CH_EXT3_RESPONSE,
    TASK_SETTINGS_CH_EXT4_RESPONSE,
    TASK_SAVE_RESPONSE,
    TASK_SET_CLOCK_RESPONSE,
    TASK_INIT_RESPONSE,
    TASK_START_RESPONSE,
    ACKNOWLEDGE_ALARMS_RESPONSE,
    END_RECORD,
  };

  con_handler(boost::asio::io_context& io_service, std::shared_ptr<LoggerContext> context);
  ~con_handler();
  con_handler(const con_handler&) = delete;
  con_handler& operator=(const con_handler&) = delete;

  static pointer create(boost::asio::io_context& io_service, std::shared_ptr<LoggerContext> context);
  boost::asio::ip::tcp::socket& socket() { return sock; }
  void start();
  void sendQuery(std::string queryType);
  void waitforResponse();

  static int getBatterystatusAsValue(const std::string& status);
  void queryForRecordsinOnePeriod(int32_t periodNum);
  void wifiOff();

 private:
  // Sending, receiving and the dispatch of replies.
  void ask(std::string command, STATE next);
  void setState(STATE next, int level = 6);
  void writeNext();
  void handle_write(const boost::system::error_code& err, std::size_t bytes_transferred);
  void handle_read(const boost::system::error_code& err, std::size_t bytes_transferred);
  // Received octets (none: those kept after the last reply) to the reply
  // awaited, dispatched once it is whole.
  void takeReply(std::string_view octets);
  // A read or write failed: the dialogue ends (the socket is closed unless
  // the operation was only aborted).
  void endOnFailure(const boost::system::error_code& err);
  // Reads on for the awaited reply, under the deadline already running.
  void readMore();
  void armIdleTimer();
  void endDialogue();
  void dispatch(const LoggerReply& reply);
  WirelessDevice* findDevice() const;

  // Identification.
  void admitUnidentified();
  void closeUnidentified();
  void identified();
  bool handle_read_ID(const LoggerReply& reply);
  bool validateDevice() const;
  bool registerDialogue();

  // Fetch positions.
  void readDeviceRecordsFromJson();

  // Status, clock and logging.
  bool handle_read_settings_response(const LoggerReply& reply);
  void onStatus(const LoggerReply& reply);
  bool handle_read_clock(const LoggerReply& reply);
  bool handle_read_logging(const LoggerReply& reply);
  void checkLoogingInterrupted(const nlohmann::json& status);
  void handle_read_status(const LoggerReply& reply);
  void setBatteryStatus(std::string status);
  bool isDataPublishInProgress() const;
  void fetchDataRecords(const LoggerReply& reply);
  void resetDeviceClock();
  void startLogging();
  bool validateSetClockResponse(const LoggerReply& reply);
  bool validateSetLoggingResponse(const LoggerReply& reply);
  void afterRepair(bool confirmed, const char* success);

  // Record fetching.
  void startFetchAt(int32_t firstPeriod, int32_t firstRecord);
  void handle_read_RecordsInAPeriodResponse(const LoggerReply& reply);
  void periodFinished(bool justAsked);
  // The device's fetch position follows this connection's.
  void keepFetchPosition();
  void queryPreviosRecords();
  void handle_read_PreviousRecordResponse(const LoggerReply& reply);
  std::optional<brenicDataStruct> recordOf(const nlohmann::json& element, FetchPosition at) const;
  void fetchComplete(bool reachedLast);
  void exitOnFetchComplete();
  void acknoledgePendingAlaram();
  bool handle_read_alarm_ack_reponse(const LoggerReply& reply);
  void afterAlarmAcknowledgement(const LoggerReply& reply);
  // After the records: the tasking when one is pending, else alarms and wifi.
  void finishFetchVisit();

  // Tasking.
  struct ChannelStep;
  bool getWirelessDeviceTaskingStatus() const;
  void getWirelessDeviceTaskingStruct(brenicTaskingStuct& taskStruct) const;
  std::string GetChannelTaskingConfigurationInfo(const std::string& strChType) const;
  void startTasking();
  std::string taskingCommand(STATE step);
  void sendTaskingStep();
  void onTaskingReply(const LoggerReply& reply);
  void completeTasking();

  boost::asio::ip::tcp::socket sock;
  std::shared_ptr<LoggerContext> context;
  boost::asio::steady_timer idleTimer;
  std::array<char, max_length> data{};
  ReplyAssembler assembler{max_length};
  // Commands written or waiting to be written, oldest first.
  std::deque<std::string> outgoing;
  std::string deviceID;
  std::string modelNumber;
  int32_t m_lastPeriod = 1;
  int32_t m_lastRecord = 0;
  int32_t m_curPeriod = 0;
  int32_t m_curRecord = 0;
  int32_t m_iMaxRecordsPerHour = 0;
  // Records asked for by the records query awaiting its reply.
  int32_t m_requestedCount = 0;
  std::string m_strBatteryStatus;
  STATE m_currentState = ID_RESPONSE;
  bool m_bManualStart = false;
  bool m_bLoggingInterrupted = false;
  std::string querySetTaskCh_int;
  std::string querySetTaskCh_ext1;
  std::string querySetTaskCh_ext2;
  std::string querySetTaskCh_ext3;
  std::string querySetTaskCh_ext4;
  // The tasking steps for this logger's model, and the one awaiting its reply.
  std::vector<STATE> m_taskingSteps;
  std::size_t m_taskingStep = 0;
  int m_clockSets = 0;
  int m_loggingStarts = 0;
  bool m_registered = false;
  bool m_finished = false;
  static const std::map<int, std::string> m_mapBatteryStatusStrings;
};
