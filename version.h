#pragma once

// The gateway's release, published as an attribute and logged at start-up.
inline constexpr const char* versionNumber = "2.1.1";

// Filled in by the build: the commit it was built from and when.
extern const char* const gitHash;
extern const char* const buildDate;
