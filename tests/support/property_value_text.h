#pragma once

// A readable form of a result's typed value (integration/object_property_value.h)
// that names its type, so that tests compare values of any type, NaN
// included, and print what differs.

#include <string>

#include "integration/object_property_value.h"

std::string describe(const PropertyValue& value);
