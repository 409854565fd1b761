#pragma once

#include "bacnet/stack/value_coders.h"

// The coders of arrays of primitives (value_coders.h): Booleans, 32-bit
// values (Unsigned, Enumerated, Real, Object Identifier, object lists),
// Character Strings, and any-primitive elements.

extern "C" {
extern const frValueCoder frBooleanArrayCoder;
extern const frValueCoder frUnsignedArrayCoder;
extern const frValueCoder frEnumeratedArrayCoder;
extern const frValueCoder frRealArrayCoder;
extern const frValueCoder frObjectIdArrayCoder;
extern const frValueCoder frCharStringArrayCoder;
extern const frValueCoder frAnyPrimitiveArrayCoder;
}
