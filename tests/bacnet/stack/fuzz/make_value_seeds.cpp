// Writes the seeds of the value fuzz target (fuzz/value_fuzz.cpp): each a
// header naming object type, property, array index, closing tag and failing
// allocation, then a value and its closing tag.
// Built over the stack's library of the sanitized build (build-test), and run:
//   cmake --build build-test --target bacnet_stack
//   c++ -std=c++20 -fsanitize=address,undefined -I. -Itests -Itests/bacnet/stack \
//       tests/bacnet/stack/fuzz/make_value_seeds.cpp integration/stack_memory.cpp \
//       tests/support/stack_allocations.cpp build-test/libbacnet_stack.a -lgtest -lpthread -o /tmp/make_value_seeds
//   /tmp/make_value_seeds tests/bacnet/stack/value_fuzz_seeds

#include <stdio.h>

#include "event_rows.h"
#include "value_fixtures.h"

using namespace value_fixtures;

namespace {

struct Seed {
  word objtype;
  dword pid;
  octet index;  // 0 none, else the array index plus 1
  octet failAt;
  Octets value;
};

std::vector<Seed> seeds() {
  Octets d = dateValue(2024, 3, 1, 5), t = timeValue(12, 30, 0, 0);
  Octets strings, mixed;
  for (int i = 0; i < 5; ++i) strings = cat({strings, text(std::string(10 + 60 * i, 'a' + i))});
  for (int i = 0; i < 35; ++i) mixed = cat({mixed, i % 4 ? unsignedValue(i) : text("m")});
  return {
      {kAnalogInput, kPresentValue, 0, 0, real(21.5f)},
      {kAnalogInput, kStatusFlags, 0, 0, {0x82, 0x04, 0x50}},
      {kAnalogInput, 103, 0, 0, enumerated(7)},
      {kAnalogOutput, kPriorityArray, 0, 0, cat({times(null(), 15), real(1.0f)})},
      {kAnalogOutput, kPriorityArray, 4, 0, real(3.0f)},
      {kAnalogOutput, kPriorityArray, 1, 0, unsignedValue(16)},
      {kMultiStateValue, kStateText, 0, 0, strings},
      {kMultiStateValue, kStateText, 0, 2, strings},
      {kDevice, kObjectList, 0, 0, {0xC4, 0x02, 0, 0, 5, 0xC4, 0, 0, 0, 1}},
      {kDevice, kAutoSlaveDiscovery, 0, 0, {0x11, 0x10, 0x11}},
      {kDevice, kLinkSpeeds, 0, 0, cat({unsignedValue(10), unsignedValue(100000)})},
      {kPositiveIntegerValue, kPriorityArray, 0, 0, mixed},
      {kPositiveIntegerValue, kPriorityArray, 0, 3, mixed},
      {kDateValue, kPriorityArray, 0, 0, cat({d, t, null(), d})},
      {kDateTimeValue, kPriorityArray, 0, 0, cat({null(), {0x1E}, d, t, {0x1F}})},
      {kCharStringValue, kAlarmValues, 0, 0, cat({text("high"), text("low")})},
      {kCharStringValue, kPresentValue, 0, 0, text("a present value")},
      {46, kPresentValue, 0, 0, {0x55, 0x08, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}},
      {47, kPresentValue, 0, 0, {0x63, 1, 2, 3}},
      {kBitStringValue, kPresentValue, 0, 0, {0x85, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {kDevice, 400, 0, 0, {0x0E, 0x09, 0x01, 0x1E, 0x21, 0x02, 0x1F, 0x0F}},
      {kDevice, 598, 0, 0, {0x21, 0x07}},
      {kDevice, kAddressBinding, 0, 0, {0xC4, 0x02, 0, 0, 5, 0x21, 0x00, 0x62, 1, 2}},
      {kAnalogInput, 28, 0, 0, {0x75, 0x05, 0x01, 0x03, 0x52, 'a', 'b'}},
  };
}

// Every constructed value of the shared table, once whole and once with an
// allocation failing.
std::vector<Seed> constructedSeeds() {
  std::vector<Seed> out;
  for (const constructed_rows::Row& row : constructed_rows::allRows()) {
    out.push_back({row.objtype, row.pid, 0, 0, row.value});
    out.push_back({row.objtype, row.pid, 0, 2, row.value});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int i = 0;
  std::vector<Seed> all = seeds();
  for (const Seed& s : constructedSeeds()) all.push_back(s);
  for (const Seed& s : all) {
    Octets input = {(octet)(s.objtype >> 8), (octet)s.objtype, (octet)(s.pid >> 8), (octet)s.pid, s.index,
                    0x00, s.failAt};
    input = cat({input, s.value, {kEtag}});
    std::string path = std::string(argv[1]) + "/value_" + std::to_string(i++);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
  }
  return 0;
}
