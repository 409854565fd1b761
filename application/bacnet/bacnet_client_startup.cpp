/*
 * Runs the client side's start once: function-local statics keep the read synchronizer, the
 * polling loop and the COV tick thread alive until the process ends, and the silence counter is
 * set before any of them starts.
 */
#include "application/bacnet/bacnet_client_startup.h"

#include <memory>

#include "application/bacnet/bacnet2cloud.h"
#include "application/bacnet/objects_waiting.h"
#include "application/bacnet/read_synchronizer.h"
#include "application/periodic_thread.h"
#include "integration/cov_subscriptions.h"
#include "integration/device_silence.h"

void startBACnetClient(const std::vector<bacnetDevice*>& devices) {
  static std::unique_ptr<BACnetReadSynchronizer> synchronizer;
  static std::unique_ptr<BACnet2Cloud> polling;
  static PeriodicThread covTicks;
  // A later call finds the synchronizer made and returns at once.
  if (synchronizer) return;
  // Before the main loop's first pass, the only caller.
  objectsWaitingForValues = objectsWaitingCounter(devices);
  synchronizer = std::make_unique<BACnetReadSynchronizer>(devices);
  polling = std::make_unique<BACnet2Cloud>(devices);
  prepareCOVSubscriptions();
  covTicks.startPeriodic("bacnet-cov", covTickPeriod, tickCOVSubscriptions);
}
