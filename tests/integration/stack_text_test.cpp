// Texts of remote devices in every character set as valid UTF-8.
#include "integration/stack_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The header and the octets go into one contiguous block, as stackStringToUtf8 reads the text
// right after the header. The header holds the length, 0, the charset and 0.
std::string converted(byte charset, const std::string& octets) {
  std::vector<octet> block(sizeof(frString) + octets.size());
  frString header{static_cast<dword>(octets.size()), 0, charset, 0};
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, octets.data(), octets.size());
  return stackStringToUtf8(reinterpret_cast<const frString*>(block.data()));
}

TEST(StackText, EveryCharacterSetBecomesValidUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* name;
    byte charset;
    std::string octets, utf8;
  };
  // Each ill-formed unit becomes one U+FFFD. A NUL ends the text. A trailing odd octet of UCS-2
  // gives one U+FFFD. The double-byte and JIS sets are not decoded: each of their characters
  // becomes one U+FFFD, e.g. "\x82\xA0" gives one, and two JIS characters give two.
  const Case cases[] = {
      {"UTF-8 as it is", chrsUTF8, "K\xC3\xA4lte", "K\xC3\xA4lte"},
      {"ill-formed UTF-8", chrsUTF8, "a\xFF" "b\xC3", "a" + r + "b" + r},
      {"UTF-8 ends at NUL", chrsUTF8, std::string("ab\0cd", 5), "ab"},
      {"UCS-2", chrsUCS2, std::string("\x00K\x00\xE4\x21\x03", 6), "K\xC3\xA4\xE2\x84\x83"},
      {"UCS-2 surrogate pair", chrsUCS2, std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {"UCS-2 lone surrogates", chrsUCS2, std::string("\xD8\x3D\x00\x41\xDE\x00", 6), r + "A" + r},
      {"UCS-2 odd length", chrsUCS2, std::string("\x00\x41\x00", 3), "A" + r},
      {"UCS-2 ends at NUL", chrsUCS2, std::string("\x00\x41\x00\x00\x00\x42", 6), "A"},
      {"UCS-4", chrsUCS4, std::string("\x00\x01\xF6\x00\x00\x11\x00\x00", 8), "\xF0\x9F\x98\x80" + r},
      {"ISO 8859-1", chrs8859, "K\xE4lte \xB0" "C", "K\xC3\xA4lte \xC2\xB0" "C"},
      {"double-byte set", chrsDBCS, "A\x82\xA0" "B", "A" + r + "B"},
      {"JIS X 0208", chrsJIS, "\x30\x21\x30\x22", r + r},
      {"unknown set", 9, "A\x80", "A" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(converted(c.charset, c.octets), c.utf8) << c.name;
}

}  // namespace
