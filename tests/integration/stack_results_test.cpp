// The stack's result callbacks as the read synchronizer and polling loop see
// them: the entries queued in propertyResponse, the invoke ids of time-outs,
// the signal, and the order in which the locks are taken.
#include "integration/stack_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "support/eventually.h"
#include "support/stack_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr dword ai1 = 1, ai2 = 2;

// Builds a value entry, pdtype 4 with fval set, with no array index unless one is given.
frObjPropVal real(dword objid, dword propid, float v, dword aindex = frNoArrayIndex) {
  frObjPropVal e{objid, propid, aindex, {}};
  e.value.pdtype = 4;
  e.value.pd.fval = v;
  return e;
}

// Builds a failed entry, pdtype 255 with the error word in errval, which the callbacks report as
// errorCode.
frObjPropVal failed(dword objid, dword propid, dword word) {
  frObjPropVal e{objid, propid, frNoArrayIndex, {}};
  e.value.pdtype = 255;
  e.value.pd.errval = word;
  return e;
}

// Trace for ai1: 85=1.0 is kept and the later 85=9.0 is dropped. The errors 0x20020 and then
// 0x1001F leave the last one as errorCode. The final result carries index 8, which becomes aindex.
// ai1 comes out first even though ai2 is listed first.
TEST(ReadPropertyMultipleResponse, GroupsResultsByObject) {
  StackHarness queues;
  // B (ai2) listed first; A (ai1) has an index on its last result, a repeated
  // property and two errors.
  frObjPropVal results[] = {real(ai2, 85, 7.0f),           real(ai1, 85, 1.0f), failed(ai1, 117, 0x20020),
                            real(ai1, 85, 9.0f),           failed(ai1, 103, 0x1001F),
                            real(ai1, 87, 3.0f, 8)};
  // One invoke id covers every entry of the answer.
  fraReadPropertyMultipleResponse(42, results, 6);
  auto entries = queues.results();
  ASSERT_EQ(entries.size(), 2u);
  const auto& a = entries[0];
  EXPECT_EQ(a.objectID, ai1);
  EXPECT_EQ(a.invokeId, 42u);
  EXPECT_EQ(a.aindex, 8u) << "the index of the object's last result";
  EXPECT_EQ(a.errorCode, 0x1001F) << "the last error of the object";
  EXPECT_EQ(std::get<float>(a.propertyResult.at(85)), 1.0f) << "the first value of a property";
  EXPECT_EQ(a.serviceUsed, 0);
  const auto& b = entries[1];
  EXPECT_EQ(b.objectID, ai2);
  EXPECT_EQ(b.errorCode, 0);
  EXPECT_EQ(b.aindex, frNoArrayIndex);
  EXPECT_EQ(std::get<float>(b.propertyResult.at(85)), 7.0f);
}

TEST(ReadPropertyResponse, OneEntryWithTheValueOrTheError) {
  StackHarness queues;
  frObjPropVal value = real(ai1, 85, 21.5f), error = failed(ai1, 85, 0x7001E);
  // Each call queues an entry of its own, in call order.
  fraReadPropertyResponse(3, ai1, 85, frNoArrayIndex, &value.value);
  fraReadPropertyResponse(4, ai1, 85, frNoArrayIndex, &error.value);
  auto entries = queues.results();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].invokeId, 3u);
  EXPECT_EQ(std::get<float>(entries[0].propertyResult.at(85)), 21.5f);
  EXPECT_EQ(entries[1].errorCode, 0x7001E);
  EXPECT_TRUE(entries[1].propertyResult.empty());
}

// A COV notification queues one entry under its process identifier, 300, in place of an invoke id.
// An error value is kept as an int under its property, 111, while errorCode stays 0, unlike a read
// answer.
TEST(COVNotificationCallback, OneEntryUnderTheProcessIdentifier) {
  StackHarness queues;
  frObjPropVal values[] = {real(0, 85, 21.5f, 2), failed(0, 111, 0x20009)};
  frSubscribeCOV notification{};
  notification.processid = 300;
  notification.objid = ai1;
  notification.numberpvs = 2;
  notification.propval = values;
  EXPECT_EQ(fraCOVNotification(&notification), 0);
  auto entries = queues.results();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].invokeId, 300u);
  EXPECT_EQ(entries[0].objectID, ai1);
  EXPECT_EQ(entries[0].aindex, 2u) << "the first value's index";
  EXPECT_EQ(entries[0].errorCode, 0);
  EXPECT_EQ(std::get<int>(entries[0].propertyResult.at(111)), 0x20009);
}

TEST(Response, FailuresAreQueuedAndTimeoutsAlsoExpire) {
  StackHarness queues;
  // A success queues nothing. Each time-out is queued and its invoke id is also appended to the
  // expired list, repeats included (7, 7). Other errors are only queued.
  fraResponse(5, frServiceSubscribeCov, 0);
  EXPECT_TRUE(queues.results().empty()) << "success has nothing to queue";
  fraResponse(7, frServiceReadPropertyMultiple, frErrTimeout);
  fraResponse(7, frServiceReadPropertyMultiple, frErrTimeout);
  fraResponse(9, frServiceReadProperty, 0x20020);
  EXPECT_EQ(queues.expired(), (std::vector<uint8_t>{7, 7}));
  auto entries = queues.results();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].invokeId, 9u);
  EXPECT_EQ(entries[2].errorCode, 0x20020);
  EXPECT_EQ(entries[2].serviceUsed, frServiceReadProperty);
  EXPECT_TRUE(entries[2].propertyResult.empty());
  EXPECT_EQ(entries[0].errorCode, (int32_t)frErrTimeout);
  EXPECT_EQ(entries[0].serviceUsed, frServiceReadPropertyMultiple);
}

// A waiter without a predicate wakes only on a signal: an answer without
// values signals too.
TEST(ResultSignal, GivenAlsoForAnAnswerWithoutValues) {
  StackHarness queues;
  std::atomic<bool> woken{false};
  // wait without a predicate misses any notify sent before it starts waiting. So the empty answer
  // is repeated until the waiter reports that it woke.
  std::thread synchronizer([&] {
    std::unique_lock<std::mutex> lock(readResponseMutex);
    readResponseSynchronizer.wait(lock);
    woken = true;
  });
  EXPECT_TRUE(eventually(10s, [&] {
    fraReadPropertyMultipleResponse(1, nullptr, 0);
    return woken.load();
  }));
  // If it never woke, keep notifying so join cannot hang.
  if (!woken) {
    readResponseSynchronizer.notify_all();
    while (!woken) readResponseSynchronizer.notify_all();
  }
  synchronizer.join();
  // An answer with no values signals but queues no entry.
  EXPECT_TRUE(queues.results().empty());
}

// fraResponse holds ExpiredInvokeIdMutex while it waits for
// readResponseMutex: taken in that order, never the other way.
TEST(ResultLocks, ExpiredInvokeIdsBeforeTheResultQueue) {
  StackHarness queues;
  // Holding readResponseMutex blocks fraResponse. While it waits, ExpiredInvokeIdMutex reads as
  // taken, which shows it was taken first and is kept during the wait.
  std::unique_lock<std::mutex> queueHeld(readResponseMutex);
  std::thread mainLoop([] { fraResponse(7, frServiceReadProperty, frErrTimeout); });
  EXPECT_TRUE(eventually(10s, [] {
    const bool free = ExpiredInvokeIdMutex.try_lock();
    if (free) ExpiredInvokeIdMutex.unlock();
    return !free;
  }));
  // Releasing the queue lets fraResponse finish: one queued entry and one expired id.
  queueHeld.unlock();
  mainLoop.join();
  EXPECT_EQ(queues.results().size(), 1u);
  EXPECT_EQ(queues.expired(), std::vector<uint8_t>{7});
}

}  // namespace
