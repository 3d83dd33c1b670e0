// The one converter between UTF-8 and the wide text of this project.
// Texts are wide: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 where it
// has 32 (Linux). Malformed input never fails a conversion: each maximal
// malformed UTF-8 sequence, lone surrogate or value beyond U+10FFFF becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace Quenlor::Internal {

// UTF-8 to UTF-16 (2-byte units) or UTF-32 (4-byte units), and back. Both
// widths are instantiated on every platform, so both are tested everywhere.
template <class Unit>
std::basic_string<Unit> DecodeUtf8(std::string_view text);
template <class Unit>
std::string EncodeUtf8(std::basic_string_view<Unit> text);

// Exception descriptions are UTF-8 (a null pointer gives the empty text).
std::wstring WidenUtf8(const char* text);
std::wstring WidenUtf8(std::string_view text);
// For hosts and tools that read our texts as UTF-8 (the C interface, the
// command-line tools).
std::string NarrowToUtf8(std::wstring_view text);

}  // namespace Quenlor::Internal
