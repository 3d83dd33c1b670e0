#include "facade/Utf8.h"

#include <cstdint>

namespace Quenlor::Internal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void Append(std::wstring& text, char32_t codePoint) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      text.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
      return;
    }
  }
  text.push_back(static_cast<wchar_t>(codePoint));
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

bool IsSurrogate(char32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

}  // namespace

std::string NarrowToUtf8(const std::wstring& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    char32_t codePoint = static_cast<char32_t>(text[index]);
    if constexpr (sizeof(wchar_t) == 2) {
      codePoint &= 0xFFFF;
      const bool high = codePoint >= 0xD800 && codePoint <= 0xDBFF;
      const char32_t next = index + 1 < text.size() ? static_cast<char32_t>(text[index + 1]) & 0xFFFF : 0;
      if (high && next >= 0xDC00 && next <= 0xDFFF) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (next - 0xDC00);
        ++index;
      }
    }
    if (IsSurrogate(codePoint) || codePoint > 0x10FFFF) codePoint = kReplacement;
    AppendUtf8(narrow, codePoint);
  }
  return narrow;
}

std::wstring WidenUtf8(const char* text) {
  std::wstring wide;
  if (text == nullptr) return wide;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != 0) {
    const unsigned char lead = *bytes++;
    int continuation = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      Append(wide, lead);
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      continuation = 1, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
      Append(wide, kReplacement);
      continue;
    }
    bool valid = true;
    for (int index = 0; index < continuation; ++index) {
      if ((*bytes & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      codePoint = (codePoint << 6) | (*bytes++ & 0x3F);
    }
    if (!valid || codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      codePoint = kReplacement;
    }
    Append(wide, codePoint);
  }
  return wide;
}

}  // namespace Quenlor::Internal
