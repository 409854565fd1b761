#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "application/logging.h"

// A reason for which hand-overs are refused for a while (a full disk, a full
// buffer): logged at level 0 once when refusing starts and once when it
// ends, however many hand-overs come in between.
class RefusalReport {
 public:
  RefusalReport(std::string refusing, std::string resumed)
      : refusing_(std::move(refusing)), resumed_(std::move(resumed)) {}

  // Notes whether this hand-over is refused for the reason; returns `refused`.
  bool note(bool refused) {
    if (active_.exchange(refused) != refused) makeLog(emergency, refused ? refusing_ : resumed_);
    return refused;
  }

 private:
  const std::string refusing_;
  const std::string resumed_;
  std::atomic<bool> active_{false};
};
