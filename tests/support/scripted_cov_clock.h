#pragma once

// The clock of the COV renewal deadlines (covNow), scripted while one of
// these lives: it stands still but for advance(), so a test moves a
// subscription's lifetime by seconds instead of waiting them.
//
//   ScriptedCOVClock clock;            // before the subscriptions are sent
//   clock.advance(270s);
//   tickCOVSubscriptions();            // what fell due meanwhile no longer stands

#include <chrono>

#include "integration/cov_subscriptions.h"

class ScriptedCOVClock {
 public:
  ScriptedCOVClock() {
    // Well after the default deadline of a subscription never sent.
    now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    covNow = [] { return now_; };
  }
  ~ScriptedCOVClock() { covNow = std::chrono::steady_clock::now; }
  ScriptedCOVClock(const ScriptedCOVClock&) = delete;
  ScriptedCOVClock& operator=(const ScriptedCOVClock&) = delete;

  void advance(std::chrono::seconds elapsed) { now_ += elapsed; }

 private:
  static inline std::chrono::steady_clock::time_point now_{};
};
