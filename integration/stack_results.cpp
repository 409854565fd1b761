// The stack's result callbacks: answers, failures and COV notifications of
// the gateway's requests into the queues of stack_results.h.
#include "integration/stack_results.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/device_silence.h"
#include "integration/request_owners.h"
#include "integration/stack_callbacks.h"
#include "integration/stack_value_conversion.h"

std::vector<objectPropertyValStruct> propertyResponse;
std::mutex readResponseMutex;
std::condition_variable readResponseSynchronizer;
std::vector<ExpiredRequest> expiredInvokeIDS;
std::mutex ExpiredInvokeIdMutex;
std::function<void(byte, word, dword)> onStackResponse;

namespace {

std::mutex requestEndMutex;
std::condition_variable requestEnd;
uint64_t endedRequests = 0;  // guarded by requestEndMutex

// Called on the main thread under the work lock, before the stack releases
// the request's slot: a waiter woken here takes the work lock next, by when
// the slot is free.
void noteRequestEnded() {
  {
    std::lock_guard<std::mutex> guard(requestEndMutex);
    ++endedRequests;
  }
  requestEnd.notify_all();
}

// Appends under readResponseMutex, then wakes the synchronizer unless
// entries were waiting already: it was woken for those and takes these with
// them, so a large site's 1,000 datagrams a second do not each cost it a
// wake-up. Stamped here, as it arrives: results are applied in batches, and
// each reading is published under the time it came.
void queue(std::vector<objectPropertyValStruct> entries) {
  const int64_t receivedAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> guard(readResponseMutex);
    wasEmpty = propertyResponse.empty();
    for (objectPropertyValStruct& e : entries) {
      e.receivedAtMs = receivedAtMs;
      propertyResponse.push_back(std::move(e));
    }
  }
  if (wasEmpty) readResponseSynchronizer.notify_one();
}

// The device and request the invoke id was issued for: the stack calls back
// before it releases the id, so this is the request being answered.
void stampOwner(objectPropertyValStruct& entry, octet invokeID) {
  const RequestOwner owner = requestOwner(invokeID);
  entry.deviceInstance = owner.device;
  entry.request = owner.request;
}

// The instance of a Device object identifier; noDevice for another object.
uint32_t deviceInstanceOf(dword objectIdentifier) {
  return frObjectType(objectIdentifier) == frObjDevice ? frObjectInstance(objectIdentifier) : noDevice;
}

}  // namespace

uint64_t requestsEnded() {
  std::lock_guard<std::mutex> guard(requestEndMutex);
  return endedRequests;
}

bool waitForEndedRequest(uint64_t seen, std::chrono::steady_clock::time_point until,
                         const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> guard(requestEndMutex);
  requestEnd.wait_until(guard, until, [&] { return endedRequests != seen || stop(); });
  return endedRequests != seen;
}

void wakeRequestWaiters() {
  { std::lock_guard<std::mutex> guard(requestEndMutex); }
  requestEnd.notify_all();
}

PeerAddress peerAddress(const frSource& src) {
  PeerAddress address;
  address.network = src.snet;
  address.port = src.port;
  address.macLength = std::min<octet>(src.slen, 8);
  std::copy_n(src.sadr, address.macLength, address.mac.begin());
  address.routedMacLength = std::min<octet>(src.srlen, 8);
  std::copy_n(src.sradr, address.routedMacLength, address.routedMac.begin());
  return address;
}

extern "C" {

void fraReadPropertyResponse(octet iid, dword objid, dword propid, dword aindex, frVbag* vp) {
  makeLog(debug, " iid response: " + std::to_string(iid));
  makeLog(debug, "void fraReadPropertyResponse(octet, dword, dword, dword, frVbag*)");
  objectPropertyValStruct entry;
  entry.objectID = objid;
  entry.aindex = aindex;
  entry.invokeId = iid;
  stampOwner(entry, iid);
  addStackValue(entry, objid, propid, aindex, *vp, ValueSource::readAnswer);
  queue({std::move(entry)});
  noteRequestEnded();
}

void fraReadPropertyMultipleResponse(octet iid, frObjPropVal* ppv, word n) {
  makeLog(debug, "void fraReadPropertyMultipleResponse(octet, frObjPropVal*, word) iid response: " +
                     std::to_string(iid));
  std::map<dword, objectPropertyValStruct> byObject;
  for (word i = 0; i < n; ++i) {
    const frObjPropVal& result = ppv[i];
    objectPropertyValStruct& entry = byObject[result.objid];
    entry.objectID = result.objid;
    entry.invokeId = iid;
    stampOwner(entry, iid);
    entry.aindex = result.arrayindex;
    addStackValue(entry, result.objid, result.propid, result.arrayindex, result.value, ValueSource::readAnswer);
  }
  std::vector<objectPropertyValStruct> entries;
  for (auto& [objid, entry] : byObject) entries.push_back(std::move(entry));
  queue(std::move(entries));
  noteRequestEnded();
}

int fraCOVNotification(frSubscribeCOV* cp) {
  makeLog(debug, "int fraCOVNotification(frSubscribeCOV*) iid response: " + std::to_string(cp->processid));
  objectPropertyValStruct entry;
  entry.objectID = cp->objid;
  entry.aindex = cp->numberpvs ? cp->propval[0].arrayindex : frNoArrayIndex;
  entry.invokeId = cp->processid;
  entry.covNotification = true;
  entry.deviceInstance = deviceInstanceOf(cp->deviceid);
  entry.source = peerAddress(cp->src);
  for (word i = 0; i < cp->numberpvs; ++i) {
    const frObjPropVal& v = cp->propval[i];
    addStackValue(entry, cp->objid, v.propid, v.arrayindex, v.value, ValueSource::covNotification);
  }
  queue({std::move(entry)});
  return 0;
}

void fraResponse(byte invokeid, word service, dword errorcode) {
  {
    std::lock_guard<std::mutex> expired(ExpiredInvokeIdMutex);
    if (errorcode == frErrTimeout) {
      expiredInvokeIDS.push_back({invokeid, requestOwner(invokeid)});
      logTimeout(invokeid, service);
    }
    if (errorcode != 0) {
      objectPropertyValStruct entry;
      entry.invokeId = invokeid;
      entry.errorCode = static_cast<int32_t>(errorcode);
      entry.serviceUsed = static_cast<uint8_t>(service);
      stampOwner(entry, invokeid);
      queue({std::move(entry)});
    }
  }
  noteRequestEnded();
  if (onStackResponse) onStackResponse(invokeid, service, errorcode);
}
}
