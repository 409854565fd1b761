#include "integration/whois_responses.h"

#include <string>

#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/transactions.h"
#include "integration/duplicate_devices.h"
#include "integration/stack_callbacks.h"

std::deque<WhoIsAnswer> whoisResponses;
std::mutex whoisResponseMutex;
std::condition_variable whoisResponseSnynchronizer;

namespace {

// Answers dropped since the queue was last full; guarded by whoisResponseMutex.
std::size_t dropped = 0;

}  // namespace

std::vector<WhoIsAnswer> takeWhoIsAnswers() {
  std::lock_guard<std::mutex> guard(whoisResponseMutex);
  std::vector<WhoIsAnswer> answers(whoisResponses.begin(), whoisResponses.end());
  whoisResponses.clear();
  return answers;
}

extern "C" void fraIAm(frBACnetdevice* dp) {
  // Every device on the network answers every Who-Is, the gateway's or
  // another client's: a routine line, not even built below the debug level
  // (a burst of I-Ams is thousands of them).
  if (currentLogLevel() == debug)
    makeLog(debug, "void fraIAm(frBACnetdevice*) whois response: " + std::to_string(dp->devinst));
  noteAnnouncedAddress(*dp);
  {
    std::lock_guard<std::mutex> guard(whoisResponseMutex);
    if (whoisResponses.size() < whoisQueueCapacity) {
      if (dropped > 0) {
        makeLog(warning, "Who-Is answers dropped while the D-Bus signals lagged: " + std::to_string(dropped));
        dropped = 0;
      }
      whoisResponses.push_back({dp->devinst, dp->vendorid});
    } else {
      ++dropped;
    }
  }
  whoisResponseSnynchronizer.notify_one();
  if (onStackIAm) onStackIAm(*dp);
}
