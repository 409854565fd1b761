// The logger dialogue against a wireless server in this process on loopback:
// the test plays the logger, reads each command and writes each reply.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/wireless/logger_commands.h"
#include "support/eventually.h"
#include "support/logger_server.h"
#include "support/scripted_logger.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The text next gives when no command came; being no JSON, no command the gateway sends can equal
// it, so an ended connection compares in EXPECT_EQ like any command.
const std::string closed = "(closed)";

// nextCommand gives nullopt once the gateway sends nothing more.
std::string next(ScriptedLogger& logger) { return logger.nextCommand().value_or(closed); }

// Read on the I/O thread, which writes it.
std::string batteryStatus(LoggerServer& server) {
  std::string status;
  // The lambda fills status on the I/O thread; returning it right after onIoThread relies on that
  // call having run the lambda by then.
  server.onIoThread([&] { status = server.logger(0).batteryStatus(); });
  return status;
}

// The reply is enclosed in angle brackets, the framing the tests use for replies; the model
// defaults to WX416.
std::string identity(const std::string& serial, const std::string& model = "WX416") {
  return "<" + json{{"id", {{"sno", serial}, {"model", model}}}}.dump() + ">";
}

// from_rec is always period 1 record 1, and to_rec comes from the arguments; a to_rec of 0/0 is
// what the tables call nothing logged. battery is json so that a wrong type, such as a number, can
// be passed.
json status(const std::string& clock, bool logging, json interrupted, int toPeriod, int toRecord,
            const json& battery = "ok") {
  json state = {{"clock", clock}, {"logging_status", logging}, {"battery_status", battery},
                {"from_rec", {{"period", 1}, {"rec", 1}}}, {"to_rec", {{"period", toPeriod}, {"rec", toRecord}}}};
  // A null interrupted leaves the key out, which is how the cases say the interruption is not
  // known.
  if (!interrupted.is_null()) state["logging_interrupted"] = interrupted;
  return {{"status", state}};
}

const char* const setClock = R"({"set":{"clk":"05-Mar-2024 14:07:09"}})";

// Identity and task settings answered; the gateway's next command is returned.
std::string throughSettings(ScriptedLogger& logger, const std::string& serial) {
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void; a mismatch is recorded and the dialogue goes on.
  EXPECT_EQ(next(logger), LoggerCommand::queryId);
  logger.reply(identity(serial));
  EXPECT_EQ(next(logger), LoggerCommand::queryTaskSettings);
  logger.reply(R"(<{"task":{"settings":{"manual_start":false}}}>)");
  // After identity and settings are answered this is queryStatus in every test that gets this far.
  return next(logger);
}

TEST(LoggerDialogue, IdentificationAcceptsOnlyConfiguredLoggers) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"enclosed", identity("A1"), LoggerCommand::queryTaskSettings},
      {"plain", json{{"id", {{"sno", "A1"}, {"model", "M"}}}}.dump(), LoggerCommand::queryTaskSettings},
      {"text after the enclosure", identity("A1") + "\r\n", LoggerCommand::queryTaskSettings},
      {"empty serial number", identity(""), closed},
      {"not configured", identity("Z9"), closed},
      {"serial number of the wrong type", R"(<{"id":{"sno":7,"model":"M"}}>)", closed},
      {"no identity at all", R"(<{"hello":1}>)", closed},
      {"not JSON", "<hello>", closed},
  };
  // One server takes every case in turn, so a connection it rejected must not keep the next one
  // from being served.
  LoggerServer server({{"A1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLogger logger(server.port());
    ASSERT_EQ(next(logger), LoggerCommand::queryId);
    logger.reply(c.reply);
    EXPECT_EQ(next(logger), c.expected);
  }
}

// The status reply decides the next command.
TEST(LoggerDialogue, StatusRepliesTable) {
  struct Case {
    const char* name;
    json status;
    std::string expected;
  };
  // Traced in order: a clock near the epoch is set first even when logging is interrupted; a true
  // interruption starts logging; logging off with no interruption closes; an unknown interruption
  // or logging on goes to fetching, which asks period 1, the from_rec period; a to_rec of 0/0, a
  // missing clock or a non-string battery closes.
  const std::vector<Case> cases = {
      {"clock unset", status("01-Jan-1970 00:03:12", true, nullptr, 1, 5), setClock},
      {"clock unset and logging interrupted: the clock first", status("01-Jan-1970 00:00:01", false, true, 1, 5),
       setClock},
      {"logging interrupted", status("05-Mar-2024 10:00:00", false, true, 1, 5), LoggerCommand::queryStartLogging},
      {"logging off, not interrupted: nothing started", status("05-Mar-2024 10:00:00", false, false, 0, 0), closed},
      {"logging off, interruption not known: the records are fetched", status("05-Mar-2024 10:00:00", false, nullptr, 1, 5),
       LoggerCommand::periodQuery(1)},
      {"all well: the records are fetched", status("05-Mar-2024 10:00:00", true, nullptr, 2, 5),
       LoggerCommand::periodQuery(1)},
      {"logging never started", status("05-Mar-2024 10:00:00", true, nullptr, 0, 0), closed},
      {"no clock", {{"status", {{"logging_status", true}}}}, closed},
      {"battery of the wrong type", status("05-Mar-2024 10:00:00", true, nullptr, 1, 5, 3), closed},
  };
  LoggerServer server({{"A1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLogger logger(server.port());
    ASSERT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
    // The reply is framed the same way identity frames its own.
    logger.reply("<" + c.status.dump() + ">");
    EXPECT_EQ(next(logger), c.expected);
  }
}

// Each confirmed repair is followed by a fresh status query, so the clock is set, then logging
// started, and the last status, with nothing logged, ends the visit.
TEST(LoggerDialogue, ClockAndLoggingAreRepairedThenTheStatusIsAskedAgain) {
  LoggerServer server({{"A1"}});
  ScriptedLogger logger(server.port());
  ASSERT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
  logger.reply("<" + status("01-Jan-1970 00:00:05", false, true, 1, 5, "low").dump() + ">");
  ASSERT_EQ(next(logger), setClock);
  // The gateway takes only save set to true as a confirmed clock.
  logger.reply(R"(<{"set":{"clk":{"save":true}}}>)");
  ASSERT_EQ(next(logger), LoggerCommand::queryStatus);
  logger.reply("<" + status("05-Mar-2024 14:07:10", false, true, 1, 5, "low").dump() + ">");
  ASSERT_EQ(next(logger), LoggerCommand::queryStartLogging);
  logger.reply(R"(<{"task":{"start":true}}>)");
  ASSERT_EQ(next(logger), LoggerCommand::queryStatus);
  logger.reply("<" + status("05-Mar-2024 14:07:11", true, nullptr, 0, 0, "low").dump() + ">");
  EXPECT_EQ(next(logger), closed);
  // The battery of the last status is kept even though the visit ended without fetching.
  EXPECT_EQ(batteryStatus(server), "low");
}

TEST(LoggerDialogue, UnconfirmedRepairsEndTheConnection) {
  LoggerServer server({{"A1"}});
  // Only save true counts: false, a missing save or an empty enclosure all end the connection.
  for (const char* reply : {R"(<{"set":{"clk":{"save":false}}}>)", R"(<{"set":{"clk":{}}}>)", "<>"}) {
    SCOPED_TRACE(reply);
    ScriptedLogger logger(server.port());
    ASSERT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
    logger.reply("<" + status("01-Jan-1970 00:00:05", true, nullptr, 1, 5).dump() + ">");
    ASSERT_EQ(next(logger), setClock);
    logger.reply(reply);
    EXPECT_EQ(next(logger), closed);
  }
}

// A logger whose clock never takes is not asked for ever: after the tries
// the gateway goes on with the visit.
TEST(LoggerDialogue, ClockRepairsAreBounded) {
  // With two tries, two rounds of set clock and status are answered; the third unset status gets
  // no repair.
  LoggerServer server({{"A1"}}, [](WirelessServerOptions& options) { options.repairTries = 2; });
  ScriptedLogger logger(server.port());
  ASSERT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
  const std::string unset = "<" + status("01-Jan-1970 00:00:05", true, nullptr, 0, 0).dump() + ">";
  for (int i = 0; i < 2; ++i) {
    logger.reply(unset);
    ASSERT_EQ(next(logger), setClock);
    logger.reply(R"(<{"set":{"clk":{"save":true}}}>)");
    ASSERT_EQ(next(logger), LoggerCommand::queryStatus);
  }
  logger.reply(unset);
  EXPECT_EQ(next(logger), closed);  // nothing logged yet: nothing to fetch
}

TEST(LoggerDialogue, ManualStartReplies) {
  LoggerServer server({{"A1"}});
  // A true manual_start, an empty enclosure and a task without settings all go on to the status
  // query; only a value of the wrong type, below, ends the connection.
  for (const char* reply : {R"(<{"task":{"settings":{"manual_start":true}}}>)", "<>", R"(<{"task":{}}>)"}) {
    SCOPED_TRACE(reply);
    ScriptedLogger logger(server.port());
    ASSERT_EQ(next(logger), LoggerCommand::queryId);
    logger.reply(identity("A1"));
    ASSERT_EQ(next(logger), LoggerCommand::queryTaskSettings);
    logger.reply(reply);
    EXPECT_EQ(next(logger), LoggerCommand::queryStatus);
  }
  ScriptedLogger logger(server.port());
  ASSERT_EQ(next(logger), LoggerCommand::queryId);
  logger.reply(identity("A1"));
  ASSERT_EQ(next(logger), LoggerCommand::queryTaskSettings);
  logger.reply(R"(<{"task":{"settings":{"manual_start":"yes"}}}>)");
  EXPECT_EQ(next(logger), closed);
}

TEST(LoggerDialogue, RecordsStillWaitingForTheCloudSkipTheVisit) {
  LoggerServer server({{"A1"}});
  // One record queued on the device and not yet handed to the cloud.
  server.logger(0).appendDeviceData({brenicDataStruct{"1700000000", {{ch_int, "21.5"}}, {1, 1}}});
  ScriptedLogger logger(server.port());
  ASSERT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
  // The status shows records to fetch, yet the visit ends at once; the battery is still taken from
  // it.
  logger.reply("<" + status("05-Mar-2024 10:00:00", true, nullptr, 1, 20, "dead").dump() + ">");
  EXPECT_EQ(next(logger), closed);
  EXPECT_EQ(batteryStatus(server), "dead");
}

TEST(LoggerDialogue, RepliesSplitOverManyWritesAreGathered) {
  LoggerServer server({{"A1"}});
  ScriptedLogger logger(server.port());
  ASSERT_EQ(next(logger), LoggerCommand::queryId);
  // One octet per write with short pauses, so the gateway must gather writes until the enclosure
  // closes.
  for (char c : identity("A1")) {
    logger.reply(std::string(1, c));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(next(logger), LoggerCommand::queryTaskSettings);
}

TEST(LoggerDialogue, OversizedReplyEndsTheConnection) {
  LoggerServer server({{"A1"}});
  ScriptedLogger logger(server.port());
  ASSERT_EQ(next(logger), LoggerCommand::queryId);
  // An opened reply that never closes and passes eleven thousand octets; the gateway closes the
  // connection rather than go on gathering, so its bound lies below that size.
  logger.reply(R"(<{"id":")" + std::string(11000, 'x'));
  EXPECT_TRUE(logger.closedByGateway());
}

// A stalled logger is dropped after the idle time, a vanished one at once;
// neither keeps the next logger waiting.
TEST(LoggerDialogue, StalledAndVanishedLoggersDoNotHoldTheServer) {
  // The stalled logger sends half an identity and then nothing; the vanished one closes its socket
  // right after the identity query; B2 is served while the stalled one is still open.
  LoggerServer server({{"A1"}, {"B2"}}, [](WirelessServerOptions& options) { options.idleTimeout = 400ms; });
  ScriptedLogger stalled(server.port());
  ASSERT_EQ(next(stalled), LoggerCommand::queryId);
  stalled.reply(R"(<{"id":{"sno":"A1")");  // and nothing more
  {
    ScriptedLogger vanished(server.port());
    ASSERT_EQ(next(vanished), LoggerCommand::queryId);
  }
  ScriptedLogger healthy(server.port());
  EXPECT_EQ(throughSettings(healthy, "B2"), LoggerCommand::queryStatus);
  // Five seconds leaves room over the 400 ms idle time.
  EXPECT_TRUE(stalled.closedByGateway(5s));
}

// Octets that trickle in do not extend the time a reply has: it runs from
// the command, so a client sending a blank now and then is closed like a
// silent one.
TEST(LoggerDialogue, AReplyMustBeWholeWithinItsTimeWhateverTrickles) {
  struct Case {
    const char* name;
    std::string first;    // right after the identity query
    std::string trickle;  // then one octet of it every 100 ms, over and over
  };
  const Case cases[] = {
      {"blanks before a reply", "", " "},
      {"a whole reply one octet at a time", "", identity("A1")},
      {"an open reply followed by blanks", R"(<{"id":{"sno":"A1")", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggerServer server({{"A1"}}, [](WirelessServerOptions& options) { options.idleTimeout = 500ms; });
    ScriptedLogger logger(server.port());
    ASSERT_EQ(next(logger), LoggerCommand::queryId);
    logger.reply(c.first);
    const auto start = std::chrono::steady_clock::now();
    bool closedOnTime = false;
    // The loop gives up after four seconds, far beyond the 500 ms a reply has; i modulo the
    // trickle's size cycles through it one octet at a time.
    for (std::size_t i = 0; std::chrono::steady_clock::now() - start < 4s && !closedOnTime; ++i) {
      logger.reply(c.trickle.substr(i % c.trickle.size(), 1));
      // Waiting up to 100 ms here paces the trickle at one octet per 100 ms; even the whole
      // identity, some forty octets, needs about four seconds that way, so a timer renewed by each
      // octet would never close it in time.
      closedOnTime = logger.closedByGateway(100ms);
    }
    EXPECT_TRUE(closedOnTime);
  }
}

// A flood of connections that never identify cannot lock the loggers out:
// beyond the bound the oldest of them is closed, and a logger that connects
// after them all is served.
TEST(LoggerDialogue, ConnectionsNotYetIdentifiedAreBoundedOldestFirst) {
  LoggerServer server({{"A1"}}, [](WirelessServerOptions& options) { options.maxUnidentified = 4; });
  std::vector<std::unique_ptr<ScriptedLogger>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(std::make_unique<ScriptedLogger>(server.port()));
    ASSERT_EQ(next(*silent.back()), LoggerCommand::queryId) << i;
  }
  // Ten silent connections against a bound of four: the six oldest are closed.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(silent[i]->closedByGateway(2s)) << i;
  ScriptedLogger logger(server.port());
  // The logger that connects after the flood is still served.
  EXPECT_EQ(throughSettings(logger, "A1"), LoggerCommand::queryStatus);
  // Identified, it no longer counts: four newer silent ones do not close it.
  std::vector<std::unique_ptr<ScriptedLogger>> more;
  // The four newer silent connections make eight unidentified with silent[6..9]; the bound closes
  // the four older ones, and the identified logger is not among those counted.
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::make_unique<ScriptedLogger>(server.port()));
    ASSERT_EQ(next(*more.back()), LoggerCommand::queryId) << i;
  }
  EXPECT_FALSE(logger.closedByGateway(300ms));
  for (int i = 6; i < 10; ++i) EXPECT_TRUE(silent[i]->closedByGateway(2s)) << i;
}

TEST(LoggerDialogue, ALoggerIsNeverInTwoDialoguesAtOnce) {
  LoggerServer server({{"A1"}});
  ScriptedLogger first(server.port());
  ASSERT_EQ(throughSettings(first, "A1"), LoggerCommand::queryStatus);
  {
    ScriptedLogger second(server.port());
    ASSERT_EQ(next(second), LoggerCommand::queryId);
    second.reply(identity("A1"));
    // The second connection naming A1 while the first is mid-dialogue is closed after its
    // identity.
    EXPECT_EQ(next(second), closed);
  }
  first.close();
  // Once the first connection is gone, the logger is welcome again.
  ASSERT_TRUE(eventually(5s, [&] {
    ScriptedLogger again(server.port());
    return throughSettings(again, "A1") == LoggerCommand::queryStatus;
  }));
}

TEST(LoggerDialogue, TwoServersCannotShareAPort) {
  LoggerServer server({});
  boost::asio::io_context io;
  WirelessServerOptions options;
  options.address = "127.0.0.1";
  options.port = server.port();
  try {
    // Binding the running server's port makes the constructor throw boost::system::system_error
    // with address_in_use.
    WirelessServer second(io, options);
    FAIL() << "a second server bound the same port";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), boost::asio::error::address_in_use) << e.what();
  }
}

}  // namespace
