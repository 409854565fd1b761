#pragma once

// The figure of the line that tells a remote device has fallen silent
// (integration/device_silence.h): how many of the device's configured
// objects wait for the answers of its open reads, counted from its invoke-id
// records (objects read by ReadProperty and ReadPropertyMultiple, each once;
// subscriptions and the read of the services supported are not counted).
// Called once per silence, so a copy of one device's records is cheap enough.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class bacnetDevice;

// A counter over these devices, looked up by instance through an index made
// once here; 0 for an instance not among them. The devices outlive it.
std::function<std::size_t(uint32_t instance)> objectsWaitingCounter(const std::vector<bacnetDevice*>& devices);
