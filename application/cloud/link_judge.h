#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "application/cloud/cloud_connection_times.h"

// Decides when the cloud link is to be made again: the MQTT client destroyed
// and a new one made on the same store (varlo_cloud_mqtt.h). The library
// (Paho MQTT C, every release up to 1.3.15 at least) can leave a link that
// never delivers again: a publish whose write fails is reported failed and
// yet kept in flight from freed memory, and resent from it at the next
// connection (bench/README.md, "A publish whose write fails"). A new client
// restores that message from disk whole. So the link is made again
// - at once, every time, when the library reports a publish failed: its
//   reconnect (the shortest retry is 1 s) would resend freed memory, so no
//   failure may wait for anything;
// - when payloads wait and nothing has been delivered for longer than the
//   library's own waits explain (cloud_connection_times.h, checked below):
//   `connectedQuiet` while connected (the keep-alive drops a dead connection
//   within two keep-alives), `quiet` otherwise (an attempt that times out,
//   after the longest wait between two attempts). While no connection has
//   been made since the quiet spell began, the broker simply cannot be
//   reached: the library's retries are at work, and a new client would mend
//   nothing. Such renewals are at least `renewalGap` apart, the
//   gap doubling up to `longestRenewalGap` while nothing is delivered, so
//   that a broker that takes connections and never acknowledges, for days,
//   costs a new client every 80 minutes, not every 10.
class LinkJudge {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::milliseconds;

  struct Times {
    Duration connectedQuiet = std::chrono::minutes(3);
    Duration quiet = std::chrono::minutes(10);
    Duration renewalGap = std::chrono::minutes(10);
    Duration longestRenewalGap = std::chrono::minutes(80);
  };

  // What the watch sees of the link at one look.
  struct Look {
    Clock::time_point now{};
    bool connected = false;
    bool waiting = false;        // payloads handed over and not yet delivered
    bool publishFailed = false;  // the library reported a publish failed since the last look
    Clock::time_point lastDelivery{};
    // The start of the newest connection, standing or lost since.
    Clock::time_point connectedAt{};
  };

  LinkJudge(Times times, Clock::time_point start);

  // Why the link is to be made again now (a line for the log), or nothing.
  // A reason returned counts as a renewal made at `look.now`.
  std::optional<std::string> judge(const Look& look);

 private:
  std::optional<std::string> quietRenewal(const Look& look);
  void renewedAt(Clock::time_point at);

  Times times_;
  // The last delivery, renewal, or look that found nothing waiting.
  Clock::time_point quietSince_;
  std::optional<Clock::time_point> nextQuietRenewal_;
  Duration gap_;
};

static_assert(LinkJudge::Times{}.connectedQuiet > 2 * cloudKeepAlive,
              "a connected link is called stuck before the keep-alive would drop a dead connection");
static_assert(LinkJudge::Times{}.quiet >= cloudConnectTimeout + cloudLongestRetry,
              "a lost link is called stuck while the library may still be between two attempts");
