#pragma once

#include <vector>

class bacnetDevice;

// Starts the BACnet client side over the remote devices, in this order: the
// read synchronizer, the polling loop (polling thread, the D-Bus object
// "/org/tuko/BACnet", the Who-Is response thread), the COV thread; before
// them it gives the stack's callbacks the count of a silent device's waiting
// objects (objects_waiting.h). Runs once,
// after the stack and the cloud publisher have started; what it starts runs
// until the process ends.
void startBACnetClient(const std::vector<bacnetDevice*>& devices);
