// Every vector of codec_vectors.h both ways, and every strict prefix of every
// vector rejected. Each input sits in an exactly sized heap block so that the
// address sanitizer reports any read past its end.

#include <gtest/gtest.h>

#include <memory>

#include "codec_vectors.h"

namespace {

using codec_vectors::Vector;

std::unique_ptr<octet[]> exactCopy(const Octets& wire, size_t n) {
  std::unique_ptr<octet[]> buf(new octet[n]);
  if (n) memcpy(buf.get(), wire.data(), n);
  return buf;
}

class CodecVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(CodecVectors, EncoderWritesTheVector) {
  const Vector& v = GetParam();
  Octets out(v.wire.size() + 16, 0xEE);
  octet* end = v.encode(out.data());
  ASSERT_EQ((size_t)(end - out.data()), v.wire.size());
  EXPECT_TRUE(std::equal(v.wire.begin(), v.wire.end(), out.begin()));
}

TEST_P(CodecVectors, DecoderReadsItBackToTheEnd) {
  const Vector& v = GetParam();
  auto buf = exactCopy(v.wire, v.wire.size());
  octet* cursor = buf.get();
  dword err = 0;
  bool same = v.decode(&cursor, buf.get() + v.wire.size(), &err);
  EXPECT_EQ(err, 0u);
  EXPECT_TRUE(same);
  EXPECT_EQ(cursor, buf.get() + v.wire.size());
}

TEST_P(CodecVectors, EveryStrictPrefixIsRejectedWithoutMovingTheCursor) {
  const Vector& v = GetParam();
  for (size_t n = 0; n < v.wire.size(); ++n) {
    auto buf = exactCopy(v.wire, n);
    octet* cursor = buf.get();
    dword err = 0;
    v.decode(&cursor, buf.get() + n, &err);
    ASSERT_EQ(err, frErrInvalidTag) << "prefix of " << n << " octets";
    ASSERT_EQ(cursor, buf.get()) << "prefix of " << n << " octets";
  }
}

std::string vectorName(const ::testing::TestParamInfo<Vector>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.name;
  for (char& c : name)
    if (!isalnum((unsigned char)c)) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(All, CodecVectors, ::testing::ValuesIn(codec_vectors::all()), vectorName);

}  // namespace
