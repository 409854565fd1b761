#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Short texts of the BACnet engineering-units enumeration, extended by the
// gateway's own particle-measurement units from 50000. Numbers without an
// entry (238, 47813, anything past the listed ranges) have no text.
extern const std::map<uint32_t, std::string> unitTypeOptions;

// The text of a unit number, or nothing when the table has no entry for it.
std::optional<std::string> unitTypeText(uint32_t unit);
