#pragma once

// The gateway's BACnet client: the polling loop over the remote devices, the
// upkeep of their COV subscriptions, and the D-Bus "whois" command.
//
// Once a second the polling thread walks the devices in list order:
//   - until the answer to the read of Protocol_Services_Supported has been
//     applied (PSS), it reads that property, one request per cycle;
//   - then it keeps the device's COV subscriptions alive (when the device
//     supports SubscribeCOV and "isCovEnabled" is set) and, every "pollrate"
//     cycles (0 counts as 1), reads every configured property: with
//     ReadPropertyMultiple requests of up to 100 properties each, leaving out
//     Present_Value and Status_Flags of objects whose subscription stands,
//     or, without that service, with one ReadProperty per property. A
//     ReadPropertyMultiple that the stack does not issue is tried again 5
//     cycles later (for a "pollrate" of 5 or more).
// Every request's invoke id is recorded with the device, under the work lock,
// before its answer can be handled; ids of requests that timed out are
// retired from the device that made them, each time-out once.
//
// Threads and the locks each takes: docs/architecture.md. The Who-Is response
// thread emits the signals without any lock, so it never holds up the
// stack's fraIAm.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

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
  // Stops and joins the threads.
  ~BACnet2Cloud();
  BACnet2Cloud(const BACnet2Cloud&) = delete;
  BACnet2Cloud& operator=(const BACnet2Cloud&) = delete;

  // At most half the 256 invoke ids go to subscriptions in one cycle (the
  // SubscribeCOV and, for a device without ReadPropertyMultiple, the reads
  // sent with them): the
  // first renewal of a site's thousand subscriptions made at start-up would
  // otherwise take every id and leave the polls of that cycle without one.
  // What waits goes out in the next cycles, well inside the renewal margin
  // (at least 5 s), as answers free the ids within milliseconds.
  static constexpr std::size_t covRequestsPerCycle = 128;

  // One cycle: every device, then the time-outs it retired leave the global list.
  void pollCycle();

  // Reads Protocol_Services_Supported of the device.
  void ReadPSS(bacnetDevice* device);
  // Reads every configured property with ReadProperty; stops at the first
  // request the stack does not issue.
  void HandleRP(bacnetDevice* device);
  // Reads the configured properties with ReadPropertyMultiple; false when a
  // request was not issued.
  bool HandleRPM(bacnetDevice* device);
  // Retires the device's requests that timed out: the records of each such
  // request, not those of a newer request given the same invoke id since;
  // returns the time-outs of this cycle.
  std::vector<ExpiredRequest> HandleExpiredInvokeIDs(bacnetDevice* device);

  // Makes and renews the device's COV subscriptions; called with covLock held.
  void HandleCOV(bacnetDevice* device);
  // Subscribes to one object under the next free process identifier; false
  // when the request was not issued. Called with covLock held.
  bool CreateNewSubscription(uint32_t deviceInstance, uint32_t monitoredObject, bacnetDevice* device,
                             BACnetObjRef* object);
  // Subscribes again under the subscription's own process identifier, which
  // replaces it at the device; false when the request was not issued (it
  // stays due). Called with covLock held.
  bool RenewSubscription(COVSubscription& subscription, bacnetDevice* device, BACnetObjRef* object);

  // Sends a Who-Is for device instances lowLimit..highLimit (0xFFFFFFFF for
  // both: every device).
  void whois(uint32_t lowLimit, uint32_t highLimit);
  // Body of the Who-Is response thread: every I-Am as a "whoisresponse".
  void whoisResponseHandler();
  // Exports "/org/tuko/BACnet" with "whois" and "whoisresponse".
  void RegisterWithDbus();

 private:
  void pollDevice(bacnetDevice* device);
  // A ReadProperty under the work lock, recorded with the device; the invoke
  // id or the stack's negative code.
  int readProperty(bacnetDevice* device, BACnetObjRef* object, uint32_t objectIdentifier, uint32_t property);
  // The object's properties read with ReadProperty before its SubscribeCOV,
  // for a device without ReadPropertyMultiple.
  void readWithSubscription(bacnetDevice* device, BACnetObjRef* object);
  // One request of the cycle's subscription share sent (covRequestsPerCycle).
  void spendCOVRequest();
  void noteRPMNotIssued(bacnetDevice* device, int code);
  void noteBindingTableFull(const bacnetDevice* device);

  std::vector<bacnetDevice*> m_devices;
  std::function<uint64_t()> m_pollRate;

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
