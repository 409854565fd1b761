#pragma once

// How the results of the gateway's BACnet requests leave the stack. The
// stack calls four callbacks (bacnet/stack/callbacks.h) on the main thread,
// inside frWork or frMain, with the work lock frworkmutex held; they copy
// what they are handed into the queues below and return at once.
//
//   fraReadPropertyResponse          one entry: the object, invoke id and the
//                                    value (or the error word as errorCode)
//   fraReadPropertyMultipleResponse  one entry per object, in ascending order
//                                    of object identifier: its values (the
//                                    first of each property), the array index
//                                    of its last result, the last error word
//                                    among its results as errorCode
//   fraCOVNotification               one entry: invokeId is the subscriber
//                                    process identifier, aindex that of the
//                                    first value, errors kept as int values;
//                                    the initiating device's instance and
//                                    the sender's address beside them
// Every other entry carries the device and the number of the request its
// invoke id was issued for (request_owners.h).
//   fraResponse                      for a non-zero word (Error, Reject,
//                                    Abort, time-out, an answer that could not
//                                    be decoded): an entry of invokeId,
//                                    errorCode and serviceUsed only; a
//                                    time-out (0x7001E) also puts the invoke
//                                    id with its owner into expiredInvokeIDS
//                                    and is logged as device_silence.h says
// Values are converted as stack_value_conversion.h says.
//
// Consumers:
//   - the read synchronizer takes readResponseMutex, waits on
//     readResponseSynchronizer until propertyResponse is not empty, and moves
//     the entries out. A callback that found the queue empty signals once
//     after releasing the mutex, also when it queued nothing (an answer
//     without values); one that found entries waiting does not, as the
//     synchronizer was signalled for those and has not taken them yet. A
//     signal given while nobody waits is not needed, since the queue is
//     checked first.
//   - the polling loop takes ExpiredInvokeIdMutex alone and thins
//     expiredInvokeIDS (an id timed out twice stands there twice, once
//     with each request).
//   - the polling loop, while requests wait for an invoke id, waits for
//     the end of any request (waitForEndedRequest): every answer, failure
//     and time-out is counted (requestsEnded) and wakes it, so a waiting
//     request goes out as soon as an id is free, not a cycle later.
// The order of these locks and the work lock: docs/architecture.md.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "integration/object_property_value.h"
#include "integration/request_owners.h"

extern std::vector<objectPropertyValStruct> propertyResponse;  // guarded by readResponseMutex
extern std::mutex readResponseMutex;
extern std::condition_variable readResponseSynchronizer;

extern std::vector<ExpiredRequest> expiredInvokeIDS;  // guarded by ExpiredInvokeIdMutex
extern std::mutex ExpiredInvokeIdMutex;

// Requests ended so far (answered, failed or timed out), each of which
// frees its invoke id as its callback returns. Guarded by
// requestEndMutex, taken inside the work lock with nothing inside it.
uint64_t requestsEnded();
// Waits until requestsEnded() is no longer `seen`, `until` has passed or
// `stop()` holds (asked under the mutex, so a wakeRequestWaiters after the
// flag was raised is never missed). True when a request ended.
bool waitForEndedRequest(uint64_t seen, std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& stop);
// Wakes every waitForEndedRequest to ask its `stop` again.
void wakeRequestWaiters();

// A stack address record as the results carry it.
struct frSource;
PeerAddress peerAddress(const frSource& src);
