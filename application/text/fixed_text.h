#pragma once

// A double as "%f" writes it: fixed notation with six decimals (21.500000),
// rounded to nearest, and whole however large the number is (-1e300 takes
// 309 digits before the point). The texts that carry numbers to peers keep
// this form, which their readers know: the limits of a logger's task, Modbus
// readings, BACnet attributes. A number too small for six decimals is
// 0.000000, as with "%f". Infinities and NaN give "inf", "-inf" and "nan"
// (no JSON numbers).

#include <string>

std::string formatFixed(double value);
