#pragma once

#include "bacnet/stack/fr_types.h"

// The protocol's numbers that the stack and the gateway name, each written
// here once; only the numbers the code uses are listed. Numbers another stack
// header already names keep that home: the error words (core.h,
// codec_errors.h), the wildcard Device (property_access.h), the segmentation
// choices (segmentation.h), the BVLC functions (bvlc.h), the length/value/type
// of opening and closing tags (codec_tags.h).
//
// Names are camel case after fr, and an abbreviation is one word with only
// its first letter capital: Apdu, Npci, Cov, Ack, Dcc (the standard's
// SimpleACK is frPduSimpleAck).

extern "C" {

// Object types (BACnetObjectType).
enum : word {
  frObjAnalogInput = 0,
  frObjAnalogOutput = 1,
  frObjAnalogValue = 2,
  frObjBinaryInput = 3,
  frObjBinaryOutput = 4,
  frObjBinaryValue = 5,
  frObjDevice = 8,
  frObjMultiStateInput = 13,
  frObjMultiStateOutput = 14,
  frObjMultiStateValue = 19,
  frObjTrendLog = 20,
  frObjPulseConverter = 24,
  frObjEventLog = 25,
  frObjTrendLogMultiple = 27,
  frObjBitStringValue = 39,
  frObjCharacterStringValue = 40,
  frObjDateTimePatternValue = 43,
  frObjDateTimeValue = 44,
  frObjLargeAnalogValue = 46,
};

// Property identifiers (BACnetPropertyIdentifier) that the code names.
enum : dword {
  frPropActiveText = 4,
  frPropAlarmValues = 7,
  frPropAll = 8,
  frPropApduSegmentTimeout = 10,
  frPropApduTimeout = 11,
  frPropApplicationSoftwareVersion = 12,
  frPropDaylightSavingsStatus = 24,
  frPropDescription = 28,
  frPropDeviceAddressBinding = 30,
  frPropEventState = 36,
  frPropFirmwareRevision = 44,
  frPropHighLimit = 45,
  frPropInactiveText = 46,
  frPropLocalDate = 56,
  frPropLocalTime = 57,
  frPropLocation = 58,
  frPropLowLimit = 59,
  frPropMaxInfoFrames = 63,
  frPropMaxMaster = 64,
  frPropModelName = 70,
  frPropNumberOfApduRetries = 73,
  frPropObjectIdentifier = 75,
  frPropObjectList = 76,
  frPropObjectName = 77,
  frPropObjectType = 79,
  frPropOptional = 80,
  frPropOutOfService = 81,
  frPropPresentValue = 85,
  frPropPriorityArray = 87,
  frPropProtocolObjectTypesSupported = 96,
  frPropProtocolServicesSupported = 97,
  frPropProtocolVersion = 98,
  frPropReliability = 103,
  frPropRelinquishDefault = 104,
  frPropRequired = 105,
  frPropSegmentationSupported = 107,
  frPropStateText = 110,
  frPropStatusFlags = 111,
  frPropSystemStatus = 112,
  frPropUnits = 117,
  frPropUtcOffset = 119,
  frPropVendorIdentifier = 120,
  frPropVendorName = 121,
  frPropLogBuffer = 131,
  frPropProtocolRevision = 139,
  frPropActiveCovSubscriptions = 152,
  frPropDatabaseRevision = 155,
  frPropMaxSegmentsAccepted = 167,
  frPropProfileName = 168,
  // 169 to 172: the slave-proxy properties, which the own Device refuses to
  // have written.
  frPropAutoSlaveDiscovery = 169,
  frPropSlaveProxyEnable = 172,
  frPropAdjustValue = 176,
  frPropCount = 177,
  frPropCountBeforeChange = 178,
  frPropScaleFactor = 188,
  frPropPropertyList = 371,
  frPropSerialNumber = 372,

  // The Device's maximum APDU, under this stack's own number, not the standard's Max_APDU_Length_Accepted (62).
  frPropOwnMaxApdu = 480,
};

// Confirmed service choices (BACnetConfirmedServiceChoice).
enum : octet {
  frServiceConfirmedCovNotification = 1,
  frServiceSubscribeCov = 5,
  frServiceReadProperty = 12,
  frServiceReadPropertyMultiple = 14,
  frServiceWriteProperty = 15,
  frServiceWritePropertyMultiple = 16,
  frServiceDeviceCommunicationControl = 17,
  frServiceReinitializeDevice = 20,
};

// The name of a confirmed service as log lines write it (service_names.cpp);
// null for a service without one there.
const char* frConfirmedServiceName(word service);

// Unconfirmed service choices (BACnetUnconfirmedServiceChoice).
enum : octet {
  frServiceIAm = 0,
  frServiceIHave = 1,
  frServiceUnconfirmedCovNotification = 2,
  frServiceWhoHas = 7,
  frServiceWhoIs = 8,
};

// DeviceCommunicationControl's enable-disable choices.
enum : octet { frDccEnable = 0, frDccDisable = 1, frDccDisableInitiation = 2 };

// The NPCI: the protocol version, then the control octet, and the hop count
// of every message this device sends to another network.
enum : octet {
  frNpduVersion = 1,
  frNpciNetworkMessage = 0x80,
  frNpciDnetPresent = 0x20,
  frNpciSnetPresent = 0x08,
  frNpciExpectingReply = 0x04,
  frNpciPriorityMask = 0x03,
  frNpciHopCount = 255,
};

// The destination network of a global broadcast.
enum : word { frGlobalNetwork = 0xFFFF };

// Reject reasons (BACnetRejectReason).
enum : octet {
  frRejectOther = 0,
  frRejectInvalidTag = 4,
  frRejectMissingRequiredParameter = 5,
  frRejectParameterOutOfRange = 6,
  frRejectUndefinedEnumeration = 8,
  frRejectUnrecognizedService = 9,
};

// Abort reasons (BACnetAbortReason).
enum : octet {
  frAbortOther = 0,
  frAbortBufferOverflow = 1,
  frAbortSegmentationNotSupported = 4,
};

// The first octet of an APDU: its type in the upper four bits, and the flags
// of some types in the lower four.
enum : octet {
  frPduConfirmedRequest = 0x00,
  frPduUnconfirmedRequest = 0x10,
  frPduSimpleAck = 0x20,
  frPduComplexAck = 0x30,
  frPduSegmentAck = 0x40,
  frPduError = 0x50,
  frPduReject = 0x60,
  frPduAbort = 0x70,
  frPduTypeMask = 0xF0,
  frPduSegmentedMessage = 0x08,           // Confirmed-Request, ComplexACK
  frPduMoreFollows = 0x04,                // Confirmed-Request, ComplexACK
  frPduSegmentedResponseAccepted = 0x02,  // Confirmed-Request
  frPduNegativeAck = 0x02,                // SegmentACK
  frPduServer = 0x01,                     // SegmentACK, Abort: sent by the server
};

// The octet after a Confirmed-Request's first: the most segments of a
// response the client accepts in bits 6 to 4, the largest APDU it accepts in
// bits 3 to 0, each a code for one of a few sizes (accepted_sizes.cpp). Each
// encoder gives its half in place and rounds down, so that a request never
// claims more than the gateway accepts; each decoder reads its half of the
// octet and ignores the rest.
enum : word { frSegmentsUnspecified = 0xFFFF };  // the count of codes 0 "unspecified" and 7 "more than 64"
// The code of the largest of 50, 128, 206, 480, 1024 and 1476 up to length;
// below 50, which has no code, 50's.
octet frEncodeMaxApdu(word length);
// The reserved codes 6 to 15 read as 50.
word frDecodeMaxApdu(octet field);
// The code of the largest of 2, 4, 8, 16, 32 and 64 up to count, "more than
// 64" above 64. A count below 2 has no code and goes as 2's: a peer reads it
// only with segmented-response-accepted set, which the gateway never sets
// without reassembling.
octet frEncodeMaxSegments(dword count);
word frDecodeMaxSegments(octet field);

// The largest object instance. A Device reference with it stands for the
// device that receives the request (frWildcardDevice, property_access.h).
enum : dword { frLargestInstance = 0x3FFFFF };
// The largest instance a Device may take as its own: with frLargestInstance
// a request would stand for whichever device receives it.
enum : dword { frLargestDeviceInstance = frLargestInstance - 1 };
}

// An object identifier: the object type in the upper 10 bits, the instance
// in the lower 22. The instance is cut to its 22 bits and the type to its 10,
// so that neither spills into the other.
constexpr dword frObjectId(word type, dword instance) { return (dword)type << 22 | (instance & frLargestInstance); }
constexpr word frObjectType(dword oid) { return (word)(oid >> 22); }
constexpr dword frObjectInstance(dword oid) { return oid & frLargestInstance; }
