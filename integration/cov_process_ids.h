#pragma once

// The subscriber process identifiers of the gateway's COV subscriptions
// (cov_subscriptions.h). They lie above every invoke id (0 to 255): a remote
// device's invoke-id records (bacnet_device.h) hold both, and tell them
// apart by this. Room for 65,280 subscriptions at once, each keeping its
// identifier for its life; the device records cut keys to 16 bits.

#include <cstdint>

inline constexpr uint32_t firstProcessID = 256;
inline constexpr uint32_t lastProcessID = 65535;
// 256, 257, ..., 65535, 256, ...
inline uint32_t followingProcessID(uint32_t id) { return id < lastProcessID ? id + 1 : firstProcessID; }
