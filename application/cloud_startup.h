#pragma once

#include "application/device/vaza_config.h"

// Hands the store's field devices to the one cloud publisher and starts it:
// the MQTT devices, then the remote BACnet devices, then the Modbus devices,
// each list in its own order, so that batches of 25 follow that order; the
// wireless loggers apart. The publisher lives as long as the process.
void startCloudPublisher(const VazaConfig& store);
