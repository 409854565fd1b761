#pragma once

#include "bacnet/stack/fr_types.h"

// The protocol's numbers that the stack and the gateway name, each written
// here once: object types and the rest of this header's enumerations. Only
// the numbers the code uses are listed. Numbers another stack header already
// names keep that home: the error words (core.h, codec_errors.h), the list
// properties All, Required, Optional and Property-List and the wildcard Device
// (property_access.h), the segmentation choices (segmentation.h), the BVLC
// functions (bvlc.h).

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
}
