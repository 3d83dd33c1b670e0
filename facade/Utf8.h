#pragma once

#include <string>

namespace Quenlor::Internal {

// Exception descriptions are UTF-8; our texts are wide (UTF-16 on Windows,
// UTF-32 elsewhere). Malformed bytes become U+FFFD.
std::wstring WidenUtf8(const char* text);

// The other way, for hosts that read our texts as UTF-8 (the C interface).
// Lone surrogates and values beyond U+10FFFF become U+FFFD.
std::string NarrowToUtf8(const std::wstring& text);

}  // namespace Quenlor::Internal
