// Writes the encoding vectors of codec_vectors.h (those up to 4096 octets) as
// fuzz seeds, one file each, plus one file holding all of them back to back.
// Built over the stack's library of the sanitized build (build-test), and run:
//   cmake --build build-test --target bacnet_stack
//   c++ -std=c++20 -fsanitize=address,undefined -I. -Itests -Itests/bacnet/stack tests/bacnet/stack/fuzz/make_seeds.cpp \
//       build-test/libbacnet_stack.a -o /tmp/make_seeds
//   /tmp/make_seeds tests/bacnet/stack/fuzz_seeds

#include <stdio.h>

#include "codec_vectors.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Octets all;
  int i = 0;
  for (const codec_vectors::Vector& v : codec_vectors::all()) {
    if (v.wire.size() > 4096) continue;
    std::string path = std::string(argv[1]) + "/vector_" + std::to_string(i++);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 1;
    fwrite(v.wire.data(), 1, v.wire.size(), f);
    fclose(f);
    if (all.size() + v.wire.size() <= 4096) all.insert(all.end(), v.wire.begin(), v.wire.end());
  }
  FILE* f = fopen((std::string(argv[1]) + "/all_vectors").c_str(), "wb");
  if (!f) return 1;
  fwrite(all.data(), 1, all.size(), f);
  fclose(f);
  return 0;
}
