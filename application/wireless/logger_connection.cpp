// A logger connection's sending, receiving, dispatch and identification.
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "application/logging.h"
#include "application/wireless/logger_commands.h"
#include "application/wireless/logger_connection.h"

con_handler::con_handler(boost::asio::io_context& io_service, std::shared_ptr<LoggerContext> context)
    : sock(io_service), context(std::move(context)), idleTimer(io_service) {}

con_handler::~con_handler() {
  // Only a handler that registered erases the serial, so a second connection turned away by
  // registerDialogue leaves the first one's entry in place.
  if (m_registered) context->activeLoggers.erase(deviceID);
}

con_handler::pointer con_handler::create(boost::asio::io_context& io_service, std::shared_ptr<LoggerContext> context) {
  // Handlers must come from here: admitUnidentified and every completion handler use
  // weak_from_this or shared_from_this, which need a shared_ptr owner, so start must follow
  // create.
  return std::make_shared<con_handler>(io_service, std::move(context));
}

void con_handler::start() {
  // The handler is admitted before its identity query, so it counts against maxUnidentified from
  // the start.
  admitUnidentified();
  makeLog(debug, LoggerCommand::queryId);
  ask(LoggerCommand::queryId, ID_RESPONSE);
}

void con_handler::ask(std::string command, STATE next) {
  sendQuery(std::move(command));
  // The state is set before any reply can be handled, because completions run only after this
  // handler returns on the I/O thread.
  setState(next);
  waitforResponse();
}

void con_handler::setState(STATE next, int level) {
  m_currentState = next;
  makeLog(level, "State Chaged to: " + std::to_string(next) + " Device ID: " + deviceID);
}

void con_handler::sendQuery(std::string queryType) {
  if (queryType.empty()) {
    makeLog(notice, "Empty query string \u2013 not sending");
    return;
  }
  outgoing.push_back(std::move(queryType));
  // A write starts only when the queue was empty; otherwise handle_write chains to it. Appending
  // to a deque keeps the front element in place, and the pending write's buffer refers to that
  // element.
  if (outgoing.size() == 1) writeNext();
}

// One write at a time, each completed whole; the text stays in `outgoing`
// until its write has finished.
void con_handler::writeNext() {
  boost::asio::async_write(sock, boost::asio::buffer(outgoing.front()),
                           [self = shared_from_this()](const boost::system::error_code& err, std::size_t n) {
                             self->handle_write(err, n);
                           });
}

namespace {

// Logs why a read or write failed; says whether the socket is to be closed.
bool reportFailure(const boost::system::error_code& err) {
  // End of file and any other error close the socket; operation_aborted leaves it as it is.
  if (err == boost::asio::error::eof) {
    makeLog(notice, "Client disconnected gracefully (EOF)");
  } else if (err == boost::asio::error::operation_aborted) {
    makeLog(notice, "Read operation aborted (likely during shutdown)");
    return false;
  } else {
    makeLog(notice, "Unexpected read error: " + err.message());
  }
  return true;
}

}  // namespace

void con_handler::endOnFailure(const boost::system::error_code& err) {
  if (reportFailure(err)) {
    boost::system::error_code ignored;
    sock.close(ignored);
  }
  // Cancelling the timer drops the reference its wait holds.
  idleTimer.cancel();
}

void con_handler::handle_write(const boost::system::error_code& err, std::size_t) {
  if (err) {
    endOnFailure(err);
    return;
  }
  // A command leaves the queue only once it is written whole, and the next one starts only then.
  outgoing.pop_front();
  if (!outgoing.empty()) writeNext();
}

// The deadline of a reply runs from its command, not from the last octets:
// a client trickling blanks must not hold its connection for ever.
void con_handler::waitforResponse() {
  // The timer is re-armed for every command. expires_after cancels the previous wait, whose
  // handler then sees operation_aborted and returns at once.
  armIdleTimer();
  if (assembler.holdsUnexamined()) {
    // The awaited reply may have come in the same read as the last one.
    boost::asio::post(sock.get_executor(), [self = shared_from_this()] { self->takeReply({}); });
    return;
  }
  readMore();
}

void con_handler::readMore() {
  sock.async_read_some(boost::asio::buffer(data),
                       [self = shared_from_this()](const boost::system::error_code& err, std::size_t n) {
                         self->handle_read(err, n);
                       });
}

void con_handler::armIdleTimer() {
  idleTimer.expires_after(context->options.idleTimeout);
  // On expiry the socket is closed, so the pending read ends with an error and reaches
  // endOnFailure.
  idleTimer.async_wait([self = shared_from_this()](const boost::system::error_code& err) {
    if (err) return;
    makeLog(notice, "Logger " + self->deviceID + " sent no reply within " +
                        std::to_string(self->context->options.idleTimeout.count()) + " ms; connection closed");
    boost::system::error_code ignored;
    self->sock.close(ignored);
  });
}

void con_handler::endDialogue() {
  // No read is posted after this, so the handler lives on only while a write is still pending.
  m_finished = true;
  idleTimer.cancel();
}

void con_handler::handle_read(const boost::system::error_code& err, std::size_t bytes_transferred) {
  makeLog(debug, "void con_handler::handle_read(const boost::system::error_code&, std::size_t)");
  makeLog(debug, "Current state: " + std::to_string(m_currentState));
  if (err) {
    endOnFailure(err);
    return;
  }
  takeReply(std::string_view(data.data(), bytes_transferred));
}

void con_handler::takeReply(std::string_view octets) {
  // needMore reads on without re-arming the timer, so the deadline set by the command still holds.
  // malformed and tooLong end the dialogue without a dispatch.
  switch (assembler.add(octets)) {
    case ReplyAssembler::Outcome::needMore:
      readMore();
      return;
    case ReplyAssembler::Outcome::malformed:
      makeLog(notice, "Malformed reply from logger " + deviceID + ": " + assembler.problem() + "; connection closed");
      endDialogue();
      return;
    case ReplyAssembler::Outcome::tooLong:
      makeLog(notice, "Reply from logger " + deviceID + " longer than " + std::to_string(max_length) +
                          " octets; connection closed");
      endDialogue();
      return;
    case ReplyAssembler::Outcome::complete:
      break;
  }
  // The timer is cancelled before dispatch, which re-arms it when it asks the next command. An
  // exception from a handler, such as get<std::string> on a member that is not a string, ends only
  // this connection.
  idleTimer.cancel();
  try {
    dispatch(assembler.take());
  } catch (const std::exception& e) {
    makeLog(notice, "Reply from logger " + deviceID + " in state " + std::to_string(m_currentState) +
                        " not usable: " + e.what() + "; connection closed");
    endDialogue();
  }
}

void con_handler::dispatch(const LoggerReply& reply) {
  switch (m_currentState) {
    case ID_RESPONSE:
      // Each state either asks the next command, which sets the next state and waits, or ends the
      // dialogue. Identification leads to the settings query and then to the status query.
      if (!handle_read_ID(reply)) return endDialogue();
      identified();
      return ask(LoggerCommand::queryTaskSettings, QUERY_SETTINGS_RESPONSE);
    case QUERY_SETTINGS_RESPONSE:
      if (!handle_read_settings_response(reply)) return endDialogue();
      return ask(LoggerCommand::queryStatus, STATUS_RESPONSE);
    case STATUS_RESPONSE:
      return onStatus(reply);
    case CLOCK_RESPONSE:
      return afterRepair(validateSetClockResponse(reply), "Device clock was reset to current time");
    case LOGGING_RESPONSE:
      return afterRepair(validateSetLoggingResponse(reply), "Start Logging - initiated logging");
    case PERIOD_RESPONSE:
      return handle_read_RecordsInAPeriodResponse(reply);
    case RECORD_RESPONSE:
      return handle_read_PreviousRecordResponse(reply);
    case ACKNOWLEDGE_ALARMS_RESPONSE:
      return afterAlarmAcknowledgement(reply);
    case SET_SYSTEM_RESPONSE:
    case TASK_SETTINGS_RESPONSE:
    case TASK_SETTINGS_DOOR_RESPONSE:
    case TASK_SETTINGS_CH_INT_RESPONSE:
    case TASK_SETTINGS_CH_EXT1_RESPONSE:
    case TASK_SETTINGS_CH_EXT2_RESPONSE:
    case TASK_SETTINGS_CH_EXT3_RESPONSE:
    case TASK_SETTINGS_CH_EXT4_RESPONSE:
    case TASK_SAVE_RESPONSE:
    case TASK_SET_CLOCK_RESPONSE:
    case TASK_INIT_RESPONSE:
    case TASK_START_RESPONSE:
      return onTaskingReply(reply);
    // END_RECORD and any state not listed end the dialogue.
    default:
      return endDialogue();
  }
}

WirelessDevice* con_handler::findDevice() const {
  // The configured loggers are searched one by one for the serial number; the result is nullptr
  // when none matches.
  for (WirelessDevice* logger : context->options.loggers)
    if (logger->GetSerialNumber() == deviceID) return logger;
  return nullptr;
}

bool con_handler::validateDevice() const { return findDevice() != nullptr; }

// Two connections of one logger would fetch the same records and move the
// same position: the later one is turned away while the first goes on.
bool con_handler::registerDialogue() {
  // insert reports false when the serial is already present, and the first connection keeps its
  // entry.
  if (!context->activeLoggers.insert(deviceID).second) {
    makeLog(notice, "Logger " + deviceID + " is already connected; its second connection is closed");
    return false;
  }
  m_registered = true;
  return true;
}

// Descriptors are finite: connections that never identify (a port scan, a
// client holding its connection) must not lock the loggers out, so the
// oldest of them makes way for each new one beyond the bound.
void con_handler::admitUnidentified() {
  auto& waiting = context->unidentified;
  std::erase_if(waiting, [](const std::weak_ptr<con_handler>& entry) { return entry.expired(); });
  // Expired entries are dropped first so they don't count. With the bound 64 and 64 waiting, the
  // oldest is closed and popped and the new one makes 64 again. With a bound of 0, the queue is
  // emptied and the new one is still added.
  while (!waiting.empty() && waiting.size() >= context->options.maxUnidentified) {
    // An entry whose handler is already gone is popped without closing anything.
    if (pointer oldest = waiting.front().lock()) oldest->closeUnidentified();
    waiting.pop_front();
  }
  waiting.push_back(weak_from_this());
}

void con_handler::closeUnidentified() {
  makeLog(notice, "A connection not identified yet is closed to make room for a newer one");
  boost::system::error_code ignored;
  // Closing aborts the pending read, and cancelling the timer releases its wait, so the closed
  // handler is freed once both complete.
  sock.close(ignored);
  idleTimer.cancel();
}

void con_handler::identified() {
  // This handler and any expired entries are removed, so it no longer counts against
  // maxUnidentified.
  std::erase_if(context->unidentified, [this](const std::weak_ptr<con_handler>& entry) {
    pointer handler = entry.lock();
    return !handler || handler.get() == this;
  });
}

bool con_handler::handle_read_ID(const LoggerReply& reply) {
  makeLog(notice, reply.raw);
  makeLog(debug, reply.trimmed);
  // A member that is not a string makes get throw, which takeReply turns into the end of the
  // connection.
  deviceID = replyMember(reply.document, {"id", "sno"}).get<std::string>();
  modelNumber = replyMember(reply.document, {"id", "model"}).get<std::string>();
  if (deviceID.empty()) {
    makeLog(notice, "Incoming request from a invalid device: " + deviceID);
    return false;
  }
  // The checks run in this order so that a serial that is not configured never enters
  // activeLoggers, and positions are read only for a registered logger.
  if (!validateDevice()) {
    makeLog(debug, "Logger " + deviceID + " is not configured; connection closed");
    return false;
  }
  if (!registerDialogue()) return false;
  readDeviceRecordsFromJson();
  return true;
}
