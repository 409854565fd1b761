#pragma once

// The gateway's BACnet client: the polling loop over the remote devices, the
// upkeep of their COV subscriptions, and the D-Bus "whois" command.
//
// Once a second the polling thread walks the devices in list order and
// queues what is due (due_requests.h):
//   - until the answer to the read of Protocol_Services_Supported has been
//     applied (PSS), a read of that property, one per cycle;
//   - then the upkeep of the device's COV subscriptions (when the device
//     supports SubscribeCOV and "isCovEnabled" is set) and, every "pollrate"
//     cycles (0 counts as 1), a poll of every configured property: with
//     ReadPropertyMultiple requests of up to 100 properties each, leaving out
//     Present_Value and Status_Flags of objects whose subscription stands,
//     or, without that service, with one ReadProperty per property.
// Then it sends what the stack takes, renewals first, devices taking turns.
// A request that finds no invoke id free waits in the queue: whenever a
// request ends (stack_results.h) the queue is served again, until the next
// cycle begins. A poll still waiting when the device is due again goes on
// where it stood. A device that does not answer (frRcBackingOff) waits for
// the next cycle; a request the stack refuses for another reason ends the
// poll (a ReadPropertyMultiple poll is tried again 5 cycles later, for a
// "pollrate" of 5 or more; a ReadProperty poll at its next due cycle).
// Every request's invoke id is recorded with the device, under the work lock,
// before its answer can be handled; ids of requests that timed out are
// retired from the device that made them, each time-out once.
//
// Threads and the locks each takes: docs/architecture.md. The Who-Is response
// thread emits the signals without any lock, so it never holds up the
// stack's fraIAm.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/bacnet/due_requests.h"
#include "application/device/bacnet/bacnet_device.h"
#include "application/periodic_thread.h"
#include "integration/cov_subscriptions.h"
#include "integration/request_owners.h"

class BACnet2Cloud {
 public:
  // Copies the list; starts the polling thread, exports "/org/tuko/BACnet"
  // and then starts the Who-Is response thread.
  explicit BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist);
  // Without threads or D-Bus: cycles are run by hand (pollCycle), "pollrate"
  // is asked of `pollRate`.
  struct NoThreads {};
  BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist, NoThreads, std::function<uint64_t()> pollRate);
  // The polling thread alone, as the gateway runs it but with cycles
  // `period` apart: no D-Bus, no Who-Is response thread.
  struct PollingOnly {
    std::chrono::milliseconds period;
  };
  BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist, PollingOnly, std::function<uint64_t()> pollRate);
  // Stops and joins the threads.
  ~BACnet2Cloud();
  BACnet2Cloud(const BACnet2Cloud&) = delete;
  BACnet2Cloud& operator=(const BACnet2Cloud&) = delete;

  // At most half the 256 invoke ids go to subscriptions in one cycle (the
  // SubscribeCOV and, for a device without ReadPropertyMultiple, the reads
  // sent with them), renewals first. Renewals go before polls, so without
  // a share the renewal of a site's thousand subscriptions made together
  // would hold every id, and the window of outstanding requests, for
  // seconds while polls wait; with it the polls of the cycle find ids
  // once the share is out. 128 a second renews 2,500 subscriptions in 20 s:
  // a renewal that waits past its lapse costs no value, since an object
  // whose subscription does not stand is polled for its present value.
  static constexpr std::size_t covRequestsPerCycle = 128;

  // One cycle: every device's due work queued, the queue served, then the
  // time-outs the cycle retired leave the global list.
  void pollCycle();
  // Serves the queue again (after requests ended): what the stack takes
  // goes out, the rest keeps waiting.
  void serveWaiting();
  // Whether requests wait that an ended request would let go out.
  bool requestsWait() const;
  // The polling thread's body: a cycle, then the queue served each time a
  // request ends while requests wait, until `end` or the thread's stop (its
  // interrupt wakes the wait: wakeRequestWaiters).
  void cycleUntil(std::chrono::steady_clock::time_point end);

  // Reads Protocol_Services_Supported of the device: the invoke id or the
  // stack's negative code.
  int ReadPSS(bacnetDevice* device);
  // Sends the device's whole poll now, as its turns in the cycle's queue
  // would, until the stack refuses a request (for tests and benchmarks that
  // drive one device; the cycle queues its polls).
  void pollNow(bacnetDevice* device);
  // Retires the device's requests that timed out: the records of each such
  // request, not those of a newer request given the same invoke id since;
  // returns the time-outs of this cycle.
  std::vector<ExpiredRequest> HandleExpiredInvokeIDs(bacnetDevice* device);

  // Queues the device's due renewals and its first subscriptions; called
  // with covLock held.
  void HandleCOV(bacnetDevice* device);
  // Subscribes to one object under the next free process identifier: the
  // invoke id, the stack's negative code, or noProcessID. Called with
  // covLock held.
  static constexpr int noProcessID = -1000;
  int CreateNewSubscription(uint32_t deviceInstance, uint32_t monitoredObject, bacnetDevice* device,
                            BACnetObjRef* object);
  // Subscribes again under the subscription's own process identifier, which
  // replaces it at the device: the invoke id, or the stack's negative code
  // (it stays due). Called with covLock held.
  int RenewSubscription(COVSubscription& subscription, bacnetDevice* device, BACnetObjRef* object);

  // Sends a Who-Is for device instances lowLimit..highLimit (0xFFFFFFFF for
  // both: every device).
  void whois(uint32_t lowLimit, uint32_t highLimit);
  // Body of the Who-Is response thread: every I-Am as a "whoisresponse".
  void whoisResponseHandler();
  // Exports "/org/tuko/BACnet" with "whois" and "whoisresponse".
  void RegisterWithDbus();

 private:
  // What waits of one device, beside its place in the queues.
  struct DeviceWork {
    bool readServices = false;
    // A poll under way: the position in `properties` of the next read.
    bool polling = false;
    std::size_t pollAt = 0;
    bool pollWaitLogged = false;
    // Renewals (process identifier, object) and first subscriptions due.
    std::deque<std::pair<uint32_t, BACnetObjRef*>> renewals;
    std::deque<BACnetObjRef*> subscriptions;
    // The object whose reads went out before its SubscribeCOV, which waits.
    BACnetObjRef* readBefore = nullptr;
    // The configured properties in the order they are read: objects by name,
    // properties in configuration order; an object without any stands once
    // with noProperty. Objects never change after loading.
    std::vector<std::pair<BACnetObjRef*, uint32_t>> properties;
  };

  static constexpr uint32_t noProperty = 0xFFFFFFFF;
  void pollDevice(std::size_t index);
  std::size_t indexOf(const bacnetDevice* device) const { return m_index.at(device); }
  // One turn of a device in each queue (due_requests.h).
  DueRequests::Turn renewalTurn(std::size_t index);
  DueRequests::Turn readTurn(std::size_t index);
  DueRequests::Turn subscriptionTurn(std::size_t index);
  DueRequests::Turn pollTurn(std::size_t index);
  // The next ReadPropertyMultiple of the device's poll from work.pollAt, which
  // moves past what it reads once it is issued: the invoke id, the stack's
  // negative code, or nothingToRead when no property is left to read.
  static constexpr int nothingToRead = -1001;
  int issueRPM(bacnetDevice* device, DeviceWork& work);
  // The same for a device without ReadPropertyMultiple: the next
  // ReadProperty of its poll.
  int issueRP(bacnetDevice* device, DeviceWork& work);
  // The poll is over: `code` is 0, or the stack's code for the request it
  // refused. A device read with ReadPropertyMultiple has the refusal logged
  // and its poll tried again 5 cycles later (for a "pollrate" of 5 or more).
  // A device read with ReadProperty has it logged only for a full binding
  // table (noteBindingTableFull, as the read met it) and keeps its count:
  // the properties not read yet wait for its next due poll, which starts
  // again from the first, "pollrate" cycles after this one began.
  void endPoll(std::size_t index, int code);
  // A ReadProperty under the work lock, recorded with the device; the invoke
  // id or the stack's negative code.
  int readProperty(bacnetDevice* device, BACnetObjRef* object, uint32_t objectIdentifier, uint32_t property);
  // The object's properties read with ReadProperty before its SubscribeCOV,
  // for a device without ReadPropertyMultiple; once while the SubscribeCOV waits.
  void readWithSubscription(bacnetDevice* device, BACnetObjRef* object);
  // One request of the cycle's subscription share sent (covRequestsPerCycle).
  void spendCOVRequest();
  bool covShareLeft() const { return m_covRequestsLeft > 0; }
  // A ReadPropertyMultiple the stack refused. A request without an invoke id
  // or of a device that backs off never comes here: pollTurn keeps it waiting.
  void noteRPMNotIssued(bacnetDevice* device, int code);
  void noteBindingTableFull(const bacnetDevice* device);
  void startPolling(std::chrono::milliseconds period);

  std::vector<bacnetDevice*> m_devices;
  std::function<uint64_t()> m_pollRate;
  std::unordered_map<const bacnetDevice*, std::size_t> m_index;
  std::vector<DeviceWork> m_work;  // by index in m_devices
  DueRequests m_due;
  // requestsEnded() before the last pass: a request ending after it frees an
  // id the pass may have been refused.
  uint64_t m_endedBeforePass = 0;

  // The time-outs (expiredInvokeIDS) as the current cycle found them.
  std::vector<ExpiredRequest> m_expired;
  // Devices whose last ReadPropertyMultiple was not issued.
  std::set<bacnetDevice*> m_rpmFailing;
  bool m_bindingLimitLogged = false;
  std::size_t m_covRequestsLeft = covRequestsPerCycle;  // in this cycle

  // Last, so that they stop before the state they use goes.
  PeriodicThread m_pollThread;
  PeriodicThread m_whoisThread;
};
