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

}  // namespace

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
