// The failure texts a host sees, read the way tests read them. Each text read
// here is also noted for the check that every failure text of the system is
// produced by some test (tests/coverage): a test that reaches a failure text
// reads it through these functions.
#pragma once

#include <string>

namespace Quenlor {
class Encoder;
}
namespace QuenlorNative {
class MediaFoundationH264Encoder;
}

namespace QuenlorTest {

std::wstring HostLastError(const Quenlor::Encoder& encoder);
std::wstring HostFailures(const Quenlor::Encoder& encoder);
std::wstring HostLastError(const QuenlorNative::MediaFoundationH264Encoder& engine);
std::wstring HostFailures(const QuenlorNative::MediaFoundationH264Encoder& engine);
// A text a host read in another process (a test's child), noted like the others.
std::wstring HostTextFromChild(std::wstring text);

// The environment variable naming the folder where each test case leaves
// what it read (one file per test case, written when the case ends).
inline constexpr const char* kObservedTextsVariable = "QUENLOR_OBSERVED_TEXTS";

}  // namespace QuenlorTest
