#pragma once

// The tasking commands, octet for octet, by logger model. The set-system
// command is not strictly valid JSON ("enable": false,}) and the door and
// default channel commands carry runs of blanks: the loggers take them so.

#include <string>

#include "application/device/wireless/wireless_tasking.h"

namespace TaskingCommand {

std::string setSystem(const std::string& radioRate);
std::string taskSettings(int id, bool manualStart, const std::string& logRate);
std::string door();
// The command for a channel the configuration describes.
std::string channel(const std::string& model, const std::string& name, const brenicTaskingStuct& task,
                    const brenicTaskingChannelStuct& settings);
// The command for a channel the configuration leaves out.
std::string defaultChannel(const std::string& model, const std::string& name, const brenicTaskingStuct& task);

}  // namespace TaskingCommand
