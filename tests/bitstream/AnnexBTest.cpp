#include "bitstream/AnnexB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuenlorNative::InspectAnnexB;
using QuenlorNative::NormalizeH264ToAnnexB;

Bytes Normalize(const Bytes& input) {
  Bytes output{0xEE};  // must be replaced, never appended to
  EXPECT_EQ(NormalizeH264ToAnnexB(input.data(), static_cast<std::uint32_t>(input.size()), output), S_OK);
  return output;
}

struct NormalizeCase {
  const char* name;
  Bytes input;
  Bytes expected;
};
// Test names and failure lines show the case, not its bytes.
void PrintTo(const NormalizeCase& testCase, std::ostream* out) { *out << testCase.name; }

// `head`, filler bytes up to `size`, then `tail`.
Bytes Padded(const Bytes& head, std::size_t size, const Bytes& tail) {
  Bytes buffer = head;
  buffer.resize(size + tail.size(), 0x5A);
  // Copied rather than inserted: GCC 12 at -O3 misreads vector::insert at
  // the end of a grown vector as an out-of-bounds move (-Warray-bounds).
  std::copy(tail.begin(), tail.end(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
  return buffer;
}

class NormalizeTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, GivesTheCanonicalForm) { EXPECT_EQ(Normalize(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTest,
    testing::Values(
        NormalizeCase{"ThreeByteStartCode", {0, 0, 1, 0x65, 0x88}, {0, 0, 0, 1, 0x65, 0x88}},
        NormalizeCase{"MixedStartCodes",
                      {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC},
                      {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}},
        NormalizeCase{"AdjacentStartCodesDropTheEmptyUnit", {0, 0, 1, 0, 0, 1, 0x65, 0x11}, {0, 0, 0, 1, 0x65, 0x11}},
        // Zeros beyond the start code's own stay with the unit before it.
        NormalizeCase{
            "LongZeroRunStaysBehind", {0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x41}},
        NormalizeCase{
            "LengthPrefixed", {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 1, 0x68}, {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}},
        // A start code hidden inside a length-prefixed unit still splits it.
        NormalizeCase{"LengthPrefixedUnitHidingAStartCode",
                      {0, 0, 0, 6, 0x67, 0xAA, 0, 0, 1, 0x68},
                      {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}},
        // A first length of 1 reads as a start code: Annex B wins.
        NormalizeCase{
            "FirstLengthOneIsAnnexB", {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41}},
        // A first length of 256 to 511 begins 00 00 01; lengths that chain to the end decide.
        NormalizeCase{"FirstLengthOf256To511ChainingExactlyIsLengthPrefixed",
                      Padded({0, 0, 1, 0, 0x41}, 4 + 256, {0, 0, 0, 2, 0x41, 0x77}),
                      Padded({0, 0, 0, 1, 0x41}, 4 + 256, {0, 0, 0, 1, 0x41, 0x77})},
        NormalizeCase{"ThreeByteStartCodeThatDoesNotChainIsAnnexB",
                      {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41},
                      {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x41}},
        NormalizeCase{"LengthPrefixedWithStrayBytesIsWrapped",
                      {0, 0, 0, 2, 0x67, 0xAA, 0x01, 0x02},
                      {0, 0, 0, 1, 0, 0, 0, 2, 0x67, 0xAA, 0x01, 0x02}},
        NormalizeCase{"ZeroLengthIsWrapped", {0, 0, 0, 0, 0x67}, {0, 0, 0, 1, 0, 0, 0, 0, 0x67}},
        NormalizeCase{"LengthPastTheEndIsWrapped", {0, 0, 0, 9, 0x67}, {0, 0, 0, 1, 0, 0, 0, 9, 0x67}},
        NormalizeCase{"LoneStartCodeIsWrapped", {0, 0, 0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}},
        NormalizeCase{"NoStartCodeIsWrapped", {0x65, 0x88, 0x84}, {0, 0, 0, 1, 0x65, 0x88, 0x84}},
        // Annex B allows leading zero bytes; they must not turn the access unit into one bogus unit.
        NormalizeCase{"LeadingZeroBytes",
                      {0, 0, 0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x65},
                      {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x65}},
        // Bytes before the first start code become a unit of their own: the output stays canonical.
        NormalizeCase{"StrayBytesBeforeStartCodes",
                      {0x09, 0x10, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68},
                      {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68}}),
    [](const testing::TestParamInfo<NormalizeCase>& info) { return std::string(info.param.name); });

TEST(NormalizeTest, EmptyInputIsRejectedAndClearsTheDestination) {
  Bytes output{1, 2, 3};
  const std::uint8_t byte = 0;
  EXPECT_EQ(NormalizeH264ToAnnexB(nullptr, 4, output), E_INVALIDARG);
  EXPECT_TRUE(output.empty());
  output = {1, 2, 3};
  EXPECT_EQ(NormalizeH264ToAnnexB(&byte, 0, output), E_INVALIDARG);
  EXPECT_TRUE(output.empty());
}

TEST(InspectTest, ReportsIdrSpsAndPpsIgnoringReferenceBits) {
  const Bytes all = Normalize({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC});
  const auto summary = InspectAnnexB(all);
  EXPECT_TRUE(summary.hasIdr);
  EXPECT_TRUE(summary.hasSps);
  EXPECT_TRUE(summary.hasPps);

  const auto lowReference = InspectAnnexB({0, 0, 1, 0x27, 0, 0, 1, 0x41});
  EXPECT_TRUE(lowReference.hasSps);
  EXPECT_FALSE(lowReference.hasIdr);
  EXPECT_FALSE(lowReference.hasPps);

  // A start code with no header byte after it ends the scan without reading past the end.
  const auto truncated = InspectAnnexB({0x41, 0, 0, 1});
  EXPECT_FALSE(truncated.hasIdr || truncated.hasSps || truncated.hasPps);
  const auto none = InspectAnnexB({0x65, 0x67, 0x68});
  EXPECT_FALSE(none.hasIdr || none.hasSps || none.hasPps);
}

}  // namespace
