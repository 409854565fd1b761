#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bacnet/stack/fr_types.h"

// Conversions between the stack's character strings (frString: an 8-octet
// header followed by the text in the same block) and the application's.

// A stack string with room for 80 characters in the same record; the Device
// object's texts are held in these. Every copy into it is cut at 80 octets.
struct FRRCString {
  frString frs;
  char crs[80];
};

// Copies text into the record, cut at 80 octets (before a character that
// would be split); len is set, charset 0.
void setStackString(FRRCString& record, const std::string& text);

// A stack string block owned by the application (character set 0, the text
// and a terminating NUL after it).
class StackString {
 public:
  explicit StackString(const std::string& text);
  frString* get() const { return reinterpret_cast<frString*>(block_.get()); }

 private:
  std::unique_ptr<octet[]> block_;
};

inline StackString cstringToStackString(std::string s) { return StackString(s); }

// The first len characters after the header, ending earlier at a NUL.
std::string stackStringToCString(const frString* fs);

std::string toLower(std::string s);
