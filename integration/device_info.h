#pragma once

// The gateway's BACnet vendor identifier, sent in I-Am and served as the
// Device's vendor-identifier.
inline constexpr unsigned short vazaVendorId = 999;
