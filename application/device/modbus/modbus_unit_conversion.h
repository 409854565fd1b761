#pragma once

#include <cstdint>
#include <string>

#include "application/text/fixed_text.h"

// Engineering-unit numbers (BACnet numbering) that the sensors convert to.
// The sensors report pressure in hectopascals and temperature in tenths of a
// degree Celsius.
enum modbusTargetUnit : int32_t {
  unitInchesOfMercury = 61,
  unitDegreesCelsius = 62,
  unitDegreesFahrenheit = 64,
  unitMillibars = 134,
};

// Converts a raw reading to the wanted unit and writes it as "%f" does
// (formatFixed), the form the sensors' readings are published in; other
// unit numbers leave the reading unchanged.
template <typename T>
std::string GetUnitConversion(int32_t engUnit, T value) {
  const double raw = static_cast<double>(value);
  switch (engUnit) {
    case unitInchesOfMercury:
      return formatFixed(raw / 3.386375);
    case unitDegreesCelsius:
      return formatFixed(raw * 0.1);
    case unitDegreesFahrenheit:
      return formatFixed(raw * 0.1 * 1.8 + 32);
    case unitMillibars:
      // Computed in the reading's own precision.
      return formatFixed(static_cast<double>(value * static_cast<T>(10)));
    default:
      return formatFixed(raw);
  }
}
