#pragma once

// The I-Am answers on their way from the stack to the D-Bus "whoisresponse"
// signal. fraIAm (called by the stack on the main thread, under the work
// lock, for every I-Am it receives) appends the sender's instance and vendor
// identifier to a bounded queue and wakes the Who-Is response thread, which
// takes all waiting answers at once and emits them after releasing the lock.
// A burst of I-Ams (a global Who-Is on a large network) is kept in full up to
// whoisQueueCapacity answers not yet taken; beyond that the newest are
// dropped and counted in one warning line.
//
// whoisResponseMutex is held only to append or to take the queue; its place
// in the lock order: docs/architecture.md.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct WhoIsAnswer {
  uint32_t instance;
  uint16_t vendor;
};

inline constexpr std::size_t whoisQueueCapacity = 4096;

extern std::deque<WhoIsAnswer> whoisResponses;  // guarded by whoisResponseMutex
extern std::mutex whoisResponseMutex;
// Signalled after an answer was queued.
extern std::condition_variable whoisResponseSnynchronizer;

// The waiting answers, in the order they came; empty when none.
std::vector<WhoIsAnswer> takeWhoIsAnswers();
