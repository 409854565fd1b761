#pragma once

#include "bacnet/stack/fr_types.h"

// The BACnet Virtual Link Control header of BACnet/IP (ASHRAE 135 Annex J.2):
// type octet 0x81, function octet, total length (2 octets, most significant
// first), then the function's own fields.

inline constexpr octet bvlcType = 0x81;

// Functions.
inline constexpr octet bvlcResult = 0x00;
inline constexpr octet bvlcWriteBDT = 0x01;
inline constexpr octet bvlcReadBDT = 0x02;
inline constexpr octet bvlcReadBDTAck = 0x03;
inline constexpr octet bvlcForwardedNPDU = 0x04;
inline constexpr octet bvlcRegisterForeignDevice = 0x05;
inline constexpr octet bvlcReadFDT = 0x06;
inline constexpr octet bvlcReadFDTAck = 0x07;
inline constexpr octet bvlcDeleteFDTEntry = 0x08;
inline constexpr octet bvlcDistributeBroadcast = 0x09;
inline constexpr octet bvlcOriginalUnicast = 0x0A;
inline constexpr octet bvlcOriginalBroadcast = 0x0B;

inline constexpr word bvlcHeader = 4;
// The header and the original source's B/IP address of a Forwarded-NPDU.
inline constexpr word bvlcForwardedHeader = 10;
