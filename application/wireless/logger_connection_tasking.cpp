// Logger tasking: a configuration from the tasking file sent as a fixed
// sequence of steps, one command and one confirmation each. The sequence
// restarts the logger's memory, so it runs only in a visit whose fetch
// reached the logger's last record, and never takes unfetched records with it.
#include <cstdlib>
#include <span>

#include "application/device/settings_document.h"
#include "application/logging.h"
#include "application/wireless/logger_commands.h"
#include "application/wireless/logger_connection.h"
#include "application/wireless/logger_tasking_commands.h"

namespace {

struct StepText {
  const char* success;
  const char* failure;
};

const char* const settingsFailed = " Task settings - FAILED!!";

// The lines of the steps that are not channel steps.
StepText textOf(con_handler::STATE state) {
  switch (state) {
    case con_handler::SET_SYSTEM_RESPONSE:
      return {" Set System global settings - Success!!", " Set System global settings - FAILED!!"};
    case con_handler::TASK_SETTINGS_RESPONSE:
      return {" Task global settings - Success!!", settingsFailed};
    case con_handler::TASK_SETTINGS_DOOR_RESPONSE:
      return {" Task Door settings - Success!!", settingsFailed};
    case con_handler::TASK_SAVE_RESPONSE:
      return {" Task Saving - Success!!", settingsFailed};
    case con_handler::TASK_SET_CLOCK_RESPONSE:
      return {" Task Clock set - Success!!", settingsFailed};
    case con_handler::TASK_INIT_RESPONSE:
      return {" Task Init - Success!!", settingsFailed};
    default:
      return {" Task Start logging - Success!!", settingsFailed};
  }
}

// The confirmation the reply of a step that is not a channel step carries.
bool confirmed(con_handler::STATE state, const nlohmann::json& reply) {
  switch (state) {
    case con_handler::SET_SYSTEM_RESPONSE:
      return replyFlag(reply, {"set", "system"});
    case con_handler::TASK_SETTINGS_RESPONSE:
      return replyFlag(reply, {"task", "settings", "save"});
    case con_handler::TASK_SETTINGS_DOOR_RESPONSE:
      return replyFlag(reply, {"task", "door", "save"});
    case con_handler::TASK_SAVE_RESPONSE:
      return replyFlag(reply, {"task", "save"});
    case con_handler::TASK_SET_CLOCK_RESPONSE:
      return replyFlag(reply, {"set", "clk", "save"});
    case con_handler::TASK_INIT_RESPONSE:
      return replyFlag(reply, {"task", "init"});
    default:
      return replyFlag(reply, {"task", "start"});
  }
}

// Removes every task of the logger, so that none is applied again after a
// restart. Tasks of other loggers, and entries it cannot read, stay.
void removeTasks(const std::string& path, const std::string& serial) {
  nlohmann::json tasking;
  try {
    tasking = loadJSON(path);
  } catch (const LoaderError& e) {
    makeLog(emergency, e.what());
    return;
  }
  if (!tasking.is_object() || !tasking.contains("tasks") || !tasking["tasks"].is_array()) return;
  nlohmann::json& tasks = tasking["tasks"];
  const std::size_t before = tasks.size();
  nlohmann::json kept = nlohmann::json::array();
  for (auto& task : tasks)
    if (!(task.is_object() && task.value("task_id", nlohmann::json()) == serial)) kept.push_back(task);
  if (kept.size() == before) return;
  tasks = std::move(kept);
  if (writeJSON(tasking, path))
    makeLog(debug, "Tasking configurations erased after successful tasking for Device ID: " + serial);
}

}  // namespace

// One row per channel step: the state awaiting its reply, the logger's name
// for the channel (also the key its confirmation is under), the field its
// command is kept in, and the lines its reply logs.
struct con_handler::ChannelStep {
  STATE state;
  const char* key;
  std::string con_handler::*command;
  const char* success;
  const char* failure;
  // A model whose success line names the channel otherwise, and that line.
  const char* otherModel = nullptr;
  const char* otherSuccess = nullptr;
  // The level the step's command and state change are logged at.
  int level = debug;
  // Whether a default command built for it is logged (never for the "WX415").
  bool logsDefault = false;

  static std::span<const ChannelStep> all();
  static const ChannelStep* of(STATE state);
  const char* successFor(const std::string& model) const {
    return otherModel != nullptr && model == otherModel ? otherSuccess : success;
  }
};

std::span<const con_handler::ChannelStep> con_handler::ChannelStep::all() {
  static const ChannelStep steps[] = {
      {.state = TASK_SETTINGS_CH_INT_RESPONSE,
       .key = "ch_int",
       .command = &con_handler::querySetTaskCh_int,
       .success = " Task Channel ch_int settings - Success!!",
       .failure = " Task Ch_int setting - FAILED!!"},
      {.state = TASK_SETTINGS_CH_EXT1_RESPONSE,
       .key = "ch_ext1",
       .command = &con_handler::querySetTaskCh_ext1,
       .success = " Task Channel ch_ext1 settings - Success!!",
       .failure = " Task Ch_ext1 setting - FAILED!!",
       .otherModel = "WX416",
       .otherSuccess = " Task Channel ch_ex1 settings - Success!!",
       .level = notice},
      {.state = TASK_SETTINGS_CH_EXT2_RESPONSE,
       .key = "ch_ext2",
       .command = &con_handler::querySetTaskCh_ext2,
       .success = " Task Channel ch_ext2 settings - Success!!",
       .failure = " Task Ch_ext2 setting - FAILED!!",
       .level = notice},
      {.state = TASK_SETTINGS_CH_EXT3_RESPONSE,
       .key = "ch_ext3",
       .command = &con_handler::querySetTaskCh_ext3,
       .success = " Task Channel ch_ext3 settings - Success!!",
       .failure = " Task Ch_ext3 setting - FAILED!!",
       .otherModel = "WX414",
       .otherSuccess = " Task Channel ch_ex3 settings - Success!!",
       .logsDefault = true},
      {.state = TASK_SETTINGS_CH_EXT4_RESPONSE,
       .key = "ch_ext4",
       .command = &con_handler::querySetTaskCh_ext4,
       .success = " Task Channel ch_ext4 settings - Success!!",
       .failure = " Task Ch_ext4 setting - FAILED!!"},
  };
  return steps;
}

const con_handler::ChannelStep* con_handler::ChannelStep::of(STATE state) {
  for (const ChannelStep& step : all())
    if (step.state == state) return &step;
  return nullptr;
}

bool con_handler::getWirelessDeviceTaskingStatus() const {
  WirelessDevice* logger = findDevice();
  return logger != nullptr && logger->getInitTasking();
}

void con_handler::getWirelessDeviceTaskingStruct(brenicTaskingStuct& taskStruct) const {
  if (WirelessDevice* logger = findDevice()) taskStruct = logger->getBrenicTaskingStuct();
}

std::string con_handler::GetChannelTaskingConfigurationInfo(const std::string& strChType) const {
  makeLog(debug, __PRETTY_FUNCTION__);
  if (!getWirelessDeviceTaskingStatus()) return "";
  brenicTaskingStuct task;
  getWirelessDeviceTaskingStruct(task);
  for (const auto& channel : task.lstCh_struct)
    if (channel.ch_type == strChType) return TaskingCommand::channel(modelNumber, strChType, task, channel);
  return "";
}

void con_handler::startTasking() {
  for (const ChannelStep& channel : ChannelStep::all()) {
    std::string& command = this->*channel.command;
    command = GetChannelTaskingConfigurationInfo(channel.key);
    makeLog(notice, std::string("querySetTaskCh_") + (channel.key + 3) + command);
  }
  brenicTaskingStuct task;
  getWirelessDeviceTaskingStruct(task);
  m_taskingSteps = {SET_SYSTEM_RESPONSE, TASK_SETTINGS_RESPONSE, TASK_SETTINGS_DOOR_RESPONSE,
                    TASK_SETTINGS_CH_INT_RESPONSE, TASK_SETTINGS_CH_EXT1_RESPONSE};
  if (modelNumber != "WX416") {
    m_taskingSteps.insert(m_taskingSteps.end(), {TASK_SETTINGS_CH_EXT2_RESPONSE, TASK_SETTINGS_CH_EXT3_RESPONSE});
    if (modelNumber != "WX414") m_taskingSteps.push_back(TASK_SETTINGS_CH_EXT4_RESPONSE);
  }
  m_taskingSteps.insert(m_taskingSteps.end(), {TASK_SAVE_RESPONSE, TASK_SET_CLOCK_RESPONSE, TASK_INIT_RESPONSE});
  if (!task.manual_start) m_taskingSteps.push_back(TASK_START_RESPONSE);
  m_taskingStep = 0;
  sendTaskingStep();
}

std::string con_handler::taskingCommand(STATE step) {
  brenicTaskingStuct task;
  getWirelessDeviceTaskingStruct(task);
  if (const ChannelStep* channel = ChannelStep::of(step)) {
    std::string& command = this->*channel->command;
    if (command.empty()) {
      command = TaskingCommand::defaultChannel(modelNumber, channel->key, task);
      if (channel->logsDefault && modelNumber != "WX415") makeLog(notice, "State Chaged to: " + command);
    }
    return command;
  }
  switch (step) {
    case SET_SYSTEM_RESPONSE: return TaskingCommand::setSystem(task.radio_rate);
    case TASK_SETTINGS_RESPONSE: return TaskingCommand::taskSettings(std::rand(), task.manual_start, task.log_rate);
    case TASK_SETTINGS_DOOR_RESPONSE: return TaskingCommand::door();
    case TASK_SAVE_RESPONSE: return LoggerCommand::querySaveTask;
    case TASK_SET_CLOCK_RESPONSE: return LoggerCommand::setClock(context->options.clock());
    case TASK_INIT_RESPONSE: return LoggerCommand::queryInitTask;
    default: return LoggerCommand::queryStartLogging;
  }
}

void con_handler::sendTaskingStep() {
  const STATE step = m_taskingSteps[m_taskingStep];
  const std::string command = taskingCommand(step);
  const ChannelStep* channel = ChannelStep::of(step);
  const int level = channel != nullptr ? channel->level : debug;
  makeLog(level, "Device ID: " + deviceID + " Sending Command: " + command);
  sendQuery(command);
  waitforResponse();
  setState(step, level);
}

void con_handler::onTaskingReply(const LoggerReply& reply) {
  makeLog(notice, reply.raw);
  const ChannelStep* channel = ChannelStep::of(m_currentState);
  const StepText text =
      channel != nullptr ? StepText{channel->successFor(modelNumber), channel->failure} : textOf(m_currentState);
  bool ok = false;
  if (reply.document.is_null()) {
    makeLog(notice, "Invalid or NULL response from device: " + deviceID);
  } else {
    ok = channel != nullptr ? replyFlag(reply.document, {"task", channel->key, "save"})
                            : confirmed(m_currentState, reply.document);
  }
  if (!ok) {
    // The task stays pending for the next visit; this visit's fetch ends as usual.
    makeLog(notice, "Device ID: " + deviceID + text.failure);
    return finishFetchVisit();
  }
  if (m_currentState == SET_SYSTEM_RESPONSE && !getWirelessDeviceTaskingStatus()) return endDialogue();
  const bool last = m_taskingStep + 1 == m_taskingSteps.size();
  if (!(last && m_currentState == TASK_INIT_RESPONSE)) makeLog(notice, "Device ID: " + deviceID + text.success);
  if (last) {
    setState(END_RECORD);
    makeLog(notice, "Device ID: " + deviceID + " Task Configuration complete!!!!!");
    completeTasking();
    return endDialogue();
  }
  ++m_taskingStep;
  sendTaskingStep();
}

// The position goes back to the start of the logger's memory before the
// task leaves the tasking file, and only once the records fetched before the
// tasking are with the MQTT library and the position is in the file: a
// restart in between repeats the tasking, never loses records or keeps an
// old position with a new task.
void con_handler::completeTasking() {
  WirelessDevice* logger = findDevice();
  if (logger == nullptr) return;
  logger->setInitTasking(false);
  m_lastPeriod = 1;
  m_lastRecord = 0;
  keepFetchPosition();
  const std::string path = context->options.taskingFile;
  const std::string serial = deviceID;
  logger->markMemoryReset({1, 0}, [path, serial] { removeTasks(path, serial); });
  makeLog(debug, "Device period and record were reset on the local JSON, for Device ID: " + deviceID);
}
