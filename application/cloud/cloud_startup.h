#pragma once

#include <vector>

#include "application/device/bacnet/bacnet_device.h"
#include "application/device/vaza_config.h"

// The devices of the publisher's 10-second pass, in the order their batches
// of 25 follow: the MQTT devices, then the remote BACnet devices, then the
// Modbus devices, each list in its own order.
std::vector<Idevice*> endpointDevices(const std::vector<Idevice*>& mqtt, const std::vector<bacnetDevice*>& bacnet,
                                      const std::vector<Idevice*>& modbus);

// Hands the store's field devices to the one cloud publisher and starts it:
// the devices above, and the wireless loggers apart. The publisher lives as
// long as the process.
void startCloudPublisher(const VazaConfig& store);
