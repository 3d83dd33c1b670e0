// Normalisation of real encoder output (streams from libx264, so these run
// where it is).
#include "bitstream/AnnexB.h"

#include <gtest/gtest.h>

#include "tests/support/NalUnits.h"
#include "tests/support/X264Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::NormalizeH264ToAnnexB;

Bytes Normalize(const Bytes& input) {
  Bytes output{0xEE};  // must be replaced, never appended to
  EXPECT_EQ(NormalizeH264ToAnnexB(input.data(), static_cast<std::uint32_t>(input.size()), output), S_OK);
  return output;
}

TEST(NormalizeTest, RealStreamIsAlreadyCanonicalAndLengthPrefixedFormComesBack) {
  QuenlorTest::X264StreamOptions options;
  options.frames = 3;
  const Bytes stream = QuenlorTest::MakeX264Stream(options);
  const Bytes canonical = Normalize(stream);
  EXPECT_EQ(Normalize(canonical), canonical);  // idempotent

  // The same units behind 4-byte lengths normalise to the same bytes.
  Bytes prefixed;
  for (const Bytes& unit : QuenlorTest::CanonicalUnits(canonical)) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) prefixed.push_back(static_cast<std::uint8_t>(length >> shift));
    prefixed.insert(prefixed.end(), unit.begin(), unit.end());
  }
  EXPECT_EQ(Normalize(prefixed), canonical);
}

}  // namespace
