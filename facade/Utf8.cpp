/*
 * Converts text between UTF-8 and UTF-16 or UTF-32, one code point at a time. Decoding gathers a
 * lead byte and its continuation bytes into a code point and writes it as one or two units;
 * encoding joins surrogate pairs first, then writes one to four bytes. Both directions replace a
 * bad code point before calling the append helpers, which check nothing themselves.
 */
#include "facade/Utf8.h"

#include <cstdint>
#include <type_traits>

namespace Quenlor::Internal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t codePoint) { return codePoint >= 0xD800 && codePoint <= 0xDFFF; }

template <class Unit>
void AppendCodePoint(std::basic_string<Unit>& text, char32_t codePoint) {
  static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
  // Only 2-byte units need a pair. U+1F600 less 0x10000 is 0xF600, whose upper bits give 0xD83D
  // and whose low ten bits give 0xDE00.
  if constexpr (sizeof(Unit) == 2) {
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      text.push_back(static_cast<Unit>(0xD800 + (codePoint >> 10)));
      text.push_back(static_cast<Unit>(0xDC00 + (codePoint & 0x3FF)));
      return;
    }
  }
  text.push_back(static_cast<Unit>(codePoint));
}

void AppendUtf8(std::string& text, char32_t codePoint) {
  if (codePoint < 0x80) {
    text.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace

template <class Unit>
std::basic_string<Unit> DecodeUtf8(std::string_view text) {
  std::basic_string<Unit> wide;
  // Enough for any input, since n bytes never decode to more than n units: even a four-byte
  // sequence gives at most two.
  wide.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) {
      AppendCodePoint(wide, lead);
      continue;
    }
    int continuation = 0;
    char32_t codePoint = 0;
    // The lowest code point that needs this sequence length. It exposes overlong forms: C0 80
    // would decode to 0, which is below 0x80.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
      continuation = 1, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
      AppendCodePoint(wide, kReplacement);  // a stray continuation byte or an invalid lead
      continue;
    }
    bool complete = true;
    for (int index = 0; index < continuation; ++index) {
      // A byte that does not continue the sequence starts the next one.
      if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
        // The offending byte stays unread, so E2 82 41 gives U+FFFD and then the letter A.
        complete = false;
        break;
      }
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    if (!complete || codePoint < smallest || codePoint > 0x10FFFF || IsSurrogate(codePoint)) codePoint = kReplacement;
    AppendCodePoint(wide, codePoint);
  }
  return wide;
}

template <class Unit>
std::string EncodeUtf8(std::basic_string_view<Unit> text) {
  static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Going through the unsigned type of the same width keeps a signed unit from being
    // sign-extended.
    auto codePoint = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(text[at]));
    if constexpr (sizeof(Unit) == 2) {
      const bool pairFollows = at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
      if (codePoint >= 0xD800 && codePoint <= 0xDBFF && pairFollows) {
        // Advancing here consumes the low half, which the loop would otherwise meet again as a
        // lone surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<char32_t>(text[++at]) - 0xDC00);
      }
    }
    if (IsSurrogate(codePoint) || codePoint > 0x10FFFF) codePoint = kReplacement;
    AppendUtf8(narrow, codePoint);
  }
  return narrow;
}

// The header only declares the templates, so callers link against these instantiations; another
// unit type needs its own line here.
template std::u16string DecodeUtf8<char16_t>(std::string_view);
template std::u32string DecodeUtf8<char32_t>(std::string_view);
template std::wstring DecodeUtf8<wchar_t>(std::string_view);
template std::string EncodeUtf8<char16_t>(std::u16string_view);
template std::string EncodeUtf8<char32_t>(std::u32string_view);
template std::string EncodeUtf8<wchar_t>(std::wstring_view);

// Null is caught first because building a string_view from a char pointer reads through it.
std::wstring WidenUtf8(const char* text) {
  return text == nullptr ? std::wstring() : WidenUtf8(std::string_view(text));
}

std::wstring WidenUtf8(std::string_view text) { return DecodeUtf8<wchar_t>(text); }

std::string NarrowToUtf8(std::wstring_view text) { return EncodeUtf8<wchar_t>(text); }

}  // namespace Quenlor::Internal
