// The converter between UTF-8 and wide text, in both widths that wchar_t has
// (16 bits on Windows, 32 on Linux), so both are checked on either platform.
#include "facade/Utf8.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Quenlor::Internal::DecodeUtf8;
using Quenlor::Internal::EncodeUtf8;

struct RoundTrip {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  std::u32string utf32;
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

class Utf8RoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(Utf8RoundTripTest, DecodesAndEncodesBackUnchanged) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(DecodeUtf8<char16_t>(c.utf8), c.utf16);
  EXPECT_EQ(DecodeUtf8<char32_t>(c.utf8), c.utf32);
  EXPECT_EQ(EncodeUtf8<char16_t>(c.utf16), c.utf8);
  EXPECT_EQ(EncodeUtf8<char32_t>(c.utf32), c.utf8);
  // The wide form of this platform takes the same road.
  EXPECT_EQ(Quenlor::Internal::NarrowToUtf8(Quenlor::Internal::WidenUtf8(c.utf8)), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8RoundTripTest,
                         testing::Values(RoundTrip{"Ascii", "encoder=x264", u"encoder=x264", U"encoder=x264"},
                                         RoundTrip{"TwoByte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9", U"\u00E9t\u00E9"},
                                         RoundTrip{"ThreeByte", "\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\uFFFF",
                                                   U"\u20AC\uFFFF"},
                                         // Above U+FFFF: a surrogate pair in UTF-16, one unit in UTF-32.
                                         RoundTrip{"NonBmp", "a\xF0\x9F\x98\x80z", u"a\U0001F600z", U"a\U0001F600z"},
                                         RoundTrip{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", U"\U0010FFFF"},
                                         RoundTrip{"FirstNonBmp", "\xF0\x90\x80\x80", u"\U00010000", U"\U00010000"},
                                         RoundTrip{"Empty", "", u"", U""}),
                         [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

struct Malformed {
  const char* name;
  std::string utf8;
  std::u32string decoded;
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class Utf8MalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(Utf8MalformedTest, BecomesReplacementCharacters) {
  const Malformed& c = GetParam();
  EXPECT_EQ(DecodeUtf8<char32_t>(c.utf8), c.decoded);
  std::u16string utf16(c.decoded.begin(), c.decoded.end());  // all BMP here
  EXPECT_EQ(DecodeUtf8<char16_t>(c.utf8), utf16);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8MalformedTest,
                         testing::Values(Malformed{"StrayContinuation", "a\x80z", U"a\uFFFDz"},
                                         Malformed{"TruncatedAtEnd", "a\xE2\x82", U"a\uFFFD"},
                                         // The byte that breaks a sequence starts the next one.
                                         Malformed{"BrokenSequence",
                                                   "\xE2\x82"
                                                   "A",
                                                   U"\uFFFDA"},
                                         Malformed{"Overlong", "\xC0\xAF", U"\uFFFD"},
                                         Malformed{"EncodedSurrogate", "\xED\xA0\x80", U"\uFFFD"},
                                         Malformed{"BeyondLastCodePoint", "\xF4\x90\x80\x80", U"\uFFFD"},
                                         Malformed{"InvalidLead", "\xF8\x88\x80\x80\x80",
                                                   U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}),
                         [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(Utf8Test, UnpairedSurrogatesAndOutOfRangeUnitsBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(EncodeUtf8<char16_t>(std::u16string{u'a', char16_t(0xD83D)}), "a" + replacement);  // high at the end
  EXPECT_EQ(EncodeUtf8<char16_t>(std::u16string{char16_t(0xDE00), u'b'}), replacement + "b");  // lone low
  EXPECT_EQ(EncodeUtf8<char16_t>(std::u16string{char16_t(0xD83D), u'b'}), replacement + "b");  // high, no low
  EXPECT_EQ(EncodeUtf8<char16_t>(std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}),
            replacement + "\xF0\x9F\x98\x80");
  EXPECT_EQ(EncodeUtf8<char32_t>(std::u32string{char32_t(0xD800), char32_t(0x110000), U'c'}),
            replacement + replacement + "c");
}

TEST(Utf8Test, WideningStopsAtTheTerminatorAndTakesNull) {
  EXPECT_EQ(Quenlor::Internal::WidenUtf8(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(Quenlor::Internal::WidenUtf8("sink full \xE2\x82\xAC"), L"sink full \u20AC");
}

}  // namespace
