#pragma once

#include <string>

namespace Quenlor::Internal {

// Exception descriptions are UTF-8; our texts are wide (UTF-16 on Windows,
// UTF-32 elsewhere). Malformed bytes become U+FFFD.
std::wstring WidenUtf8(const char* text);

}  // namespace Quenlor::Internal
