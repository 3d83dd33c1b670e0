#include "tests/support/HostTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Encoder.h"

namespace QuenlorTest {
namespace {

std::vector<std::wstring>& Observed() {
  static std::vector<std::wstring> observed;
  return observed;
}

std::wstring Observe(std::wstring text) {
  if (!text.empty()) Observed().push_back(text);
  return text;
}

// One line per text; the texts are ASCII, anything else is written as '?'.
std::string OneLine(const std::wstring& text) {
  std::string line;
  line.reserve(text.size());
  for (const wchar_t character : text) {
    line.push_back(character == L'\n' || character == L'\r'  ? ' '
                   : (character >= 0x20 && character < 0x7F) ? static_cast<char>(character)
                                                             : '?');
  }
  return line;
}

// Writes, when a test case ends, a file named after it with what it read. A
// file exists for every case that ran, so the check can tell a whole run from
// a partial one.
class ObservationWriter : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { Observed().clear(); }
  void OnTestEnd(const testing::TestInfo& info) override {
    const char* folder = std::getenv(kObservedTextsVariable);
    if (folder == nullptr || *folder == '\0') return;
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    for (char& character : name) {
      if (character == '/') character = '~';
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::ofstream file(std::filesystem::path(folder) / (name + ".txt"), std::ios::trunc);
    for (const std::wstring& text : Observed()) file << OneLine(text) << '\n';
    Observed().clear();
  }
};

const bool kWriterInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ObservationWriter);
  return true;
}();

}  // namespace

std::wstring HostLastError(const Quenlor::Encoder& encoder) { return Observe(encoder.LastError()); }
std::wstring HostTextFromChild(std::wstring text) { return Observe(std::move(text)); }
std::wstring HostFailures(const Quenlor::Encoder& encoder) { return Observe(encoder.DiagnosticFailures()); }
std::wstring HostLastError(const QuenlorNative::MediaFoundationH264Encoder& engine) {
  return Observe(engine.LastError());
}
std::wstring HostFailures(const QuenlorNative::MediaFoundationH264Encoder& engine) {
  return Observe(engine.DiagnosticFailures());
}

}  // namespace QuenlorTest
