#include "application/cloud/link_judge.h"

#include <algorithm>

namespace {

long long seconds(LinkJudge::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

LinkJudge::LinkJudge(Times times, Clock::time_point start)
    : times_(times), quietSince_(start), gap_(times.renewalGap) {}

std::optional<std::string> LinkJudge::judge(const Look& look) {
  if (look.lastDelivery > quietSince_) {
    quietSince_ = look.lastDelivery;
    // Delivering again: the next stall gets the shortest gap.
    gap_ = times_.renewalGap;
    nextQuietRenewal_.reset();
  }
  if (!look.waiting) quietSince_ = look.now;
  if (look.publishFailed) {
    renewedAt(look.now);
    return std::string("the MQTT library reported a publish failed, and would send it again from memory it has freed");
  }
  return quietRenewal(look);
}

std::optional<std::string> LinkJudge::quietRenewal(const Look& look) {
  if (!look.waiting) return std::nullopt;
  if (!look.connected && look.connectedAt <= quietSince_) return std::nullopt;
  const Clock::time_point since = look.connected ? std::max(quietSince_, look.connectedAt) : quietSince_;
  const Duration limit = look.connected ? times_.connectedQuiet : times_.quiet;
  if (look.now - since <= limit) return std::nullopt;
  if (nextQuietRenewal_ && look.now < *nextQuietRenewal_) return std::nullopt;
  std::string reason = std::string("nothing delivered for ") + std::to_string(seconds(look.now - quietSince_)) +
                       " s while payloads wait" + (look.connected ? ", connected" : ", not connected");
  nextQuietRenewal_ = look.now + gap_;
  gap_ = std::min(gap_ * 2, times_.longestRenewalGap);
  renewedAt(look.now);
  return reason;
}

void LinkJudge::renewedAt(Clock::time_point at) {
  // A new client gets the whole wait before it is judged quiet, and must
  // connect itself before it is judged at all while not connected.
  quietSince_ = at;
}
