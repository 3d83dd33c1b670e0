// The seam between the system and the emulated platform, checked on every
// run rather than left to the Windows build: system code (facade, engine,
// capture, convert, bitstream) includes nothing of emulation/ and names none
// of its own helpers, and platform/ reaches the emulation only through its
// doors, the non-Windows branches of Platform.h and Result.h. On Linux a
// slip builds silently; on Windows it would not build at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/coverage/SourceFiles.h"

namespace {

namespace fs = std::filesystem;

// Each platform header that may include the emulation, and what it includes:
// the whole emulated API, and its result codes alone for the pure libraries.
struct Door {
  const char* file;
  const char* header;
};
constexpr Door kDoors[] = {
    {"platform/Platform.h", "emulation/Api.h"},
    {"platform/Result.h", "emulation/com/Results.h"},
};

constexpr const char* kSystemIncludeText = "system code reaches the platform only through platform/ headers";
constexpr const char* kPlatformIncludeText = "platform/ reaches the emulation only through Platform.h and Result.h";

constexpr const char* kSystemFolders[] = {"facade", "engine", "capture", "convert", "bitstream"};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool IsSystemFile(const std::string& file) {
  for (const char* folder : kSystemFolders) {
    if (StartsWith(file, std::string(folder) + "/")) return true;
  }
  return false;
}

bool IsDoor(const std::string& file, const std::string& header) {
  for (const Door& door : kDoors) {
    if (file == door.file && header == door.header) return true;
  }
  return false;
}

// "emulation/x.h", "../emulation/x.h", "platform/../emulation/x.h".
bool NamesEmulation(const std::string& header) {
  return StartsWith(header, "emulation/") || header.find("/emulation/") != std::string::npos;
}

// The breaches of the seam in one file, as "file:line: what", for a file
// named from the repository's root with forward slashes.
std::vector<std::string> SeamBreaches(const std::string& file, const std::string& text) {
  std::vector<std::string> breaches;
  const bool system = IsSystemFile(file);
  const bool platform = StartsWith(file, "platform/");
  if (!system && !platform) return breaches;
  const std::string source = QuenlorTest::WithoutComments(text);
  auto where = [&](std::size_t offset) { return file + ":" + std::to_string(QuenlorTest::LineOf(source, offset)); };

  static const std::regex kInclude(R"((?:^|\n)[ \t]*#[ \t]*include[ \t]*["<]([^">\n]+)[">])");
  for (auto match = std::sregex_iterator(source.begin(), source.end(), kInclude); match != std::sregex_iterator();
       ++match) {
    const std::string header = (*match)[1];
    if (!NamesEmulation(header) || IsDoor(file, header)) continue;
    const std::size_t offset = static_cast<std::size_t>(match->position(1));
    breaches.push_back(where(offset) + ": includes \"" + header + "\"; " +
                       (system ? kSystemIncludeText : kPlatformIncludeText));
  }
  // Platform.h brings the emulation's own namespace into view too: a call of
  // one of its helpers builds on Linux as silently as an include does.
  static const std::regex kEmulationName(R"(\bQuenlorEmulation\b)");
  for (auto match = std::sregex_iterator(source.begin(), source.end(), kEmulationName); match != std::sregex_iterator();
       ++match) {
    breaches.push_back(where(static_cast<std::size_t>(match->position(0))) +
                       ": names QuenlorEmulation, which does not exist on Windows");
  }
  return breaches;
}

struct SeamCase {
  const char* name;
  const char* file;
  const char* source;
  std::vector<std::string> breaches;
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

std::string Breach(const char* where, const char* header, const char* why) {
  return std::string(where) + ": includes \"" + header + "\"; " + why;
}

const SeamCase kSeamCases[] = {
    {"EngineIncludesTheMachine",
     "engine/NativeCapture.cpp",
     "#include \"engine/MediaFoundationH264Encoder.h\"\n\n#include \"emulation/machine/Machine.h\"\n",
     {Breach("engine/NativeCapture.cpp:3", "emulation/machine/Machine.h", kSystemIncludeText)}},
    {"AngleBrackets",
     "capture/GpuFrameCache.h",
     "#include <emulation/d3d11/Texture.h>\n",
     {Breach("capture/GpuFrameCache.h:1", "emulation/d3d11/Texture.h", kSystemIncludeText)}},
    {"RelativePath",
     "convert/BgraToNv12.cpp",
     "#include \"../emulation/com/Com.h\"\n",
     {Breach("convert/BgraToNv12.cpp:1", "../emulation/com/Com.h", kSystemIncludeText)}},
    {"SpacedDirective",
     "bitstream/AnnexB.cpp",
     "int x;\n  #  include \"emulation/Api.h\"\n",
     {Breach("bitstream/AnnexB.cpp:2", "emulation/Api.h", kSystemIncludeText)}},
    {"FacadeTooIncludesNotEvenTheDoorsHeader",
     "facade/Encoder.cpp",
     "#include \"emulation/com/Results.h\"\n",
     {Breach("facade/Encoder.cpp:1", "emulation/com/Results.h", kSystemIncludeText)}},
    {"EmulationHelperCalled",
     "engine/NativeCapture.cpp",
     "void F() {\n  QuenlorEmulation::CurrentMachine();\n}\n",
     {"engine/NativeCapture.cpp:2: names QuenlorEmulation, which does not exist on Windows"}},
    {"CommentedOutIncludeAndName",
     "engine/NativeCapture.cpp",
     "// #include \"emulation/Api.h\"\n/* QuenlorEmulation::CurrentMachine(); */\n",
     {}},
    {"PlatformHeadersIncluded",
     "engine/Internal.h",
     "#include \"platform/Platform.h\"\n#include \"platform/ComPtr.h\"\n",
     {}},
    {"TheDoor",
     "platform/Platform.h",
     "#if defined(_WIN32)\n#include <windows.h>\n#else\n#include \"emulation/Api.h\"\n#endif\n",
     {}},
    {"TheResultCodesDoor", "platform/Result.h", "#else\n#include \"emulation/com/Results.h\"\n", {}},
    {"APlatformHeaderThatIsNoDoor",
     "platform/ComPtr.h",
     "#include \"emulation/Api.h\"\n",
     {Breach("platform/ComPtr.h:1", "emulation/Api.h", kPlatformIncludeText)}},
    {"TheDoorOpeningOntoMore",
     "platform/Platform.h",
     "#include \"emulation/Api.h\"\n#include \"emulation/machine/Machine.h\"\n",
     {Breach("platform/Platform.h:2", "emulation/machine/Machine.h", kPlatformIncludeText)}},
    {"ToolsMayUseTheEmulation",
     "tools/quenlor-encode/main.cpp",
     "#include \"emulation/machine/NamedMachines.h\"\n",
     {}},
};

class PlatformSeamRule : public testing::TestWithParam<SeamCase> {};

TEST_P(PlatformSeamRule, NamesEachBreachWithItsFileAndLine) {
  const SeamCase& c = GetParam();
  EXPECT_EQ(SeamBreaches(c.file, c.source), c.breaches);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformSeamRule, testing::ValuesIn(kSeamCases),
                         [](const testing::TestParamInfo<SeamCase>& info) { return std::string(info.param.name); });

TEST(PlatformSeam, SystemCodeAndThePlatformKeepToTheSeam) {
  const fs::path root = QUENLOR_SOURCE_DIR;
  std::vector<std::string> breaches;
  std::size_t files = 0;
  std::vector<std::string> folders(std::begin(kSystemFolders), std::end(kSystemFolders));
  folders.push_back("platform");
  for (const std::string& folder : folders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h" && extension != ".c") continue;
      ++files;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      for (std::string& breach : SeamBreaches(file, QuenlorTest::ReadSourceFile(entry.path()))) {
        breaches.push_back(std::move(breach));
      }
    }
  }
  ASSERT_GT(files, 0u) << "no sources found under " << QUENLOR_SOURCE_DIR;
  std::string list;
  for (const std::string& breach : breaches) list += "\n  " + breach;
  EXPECT_TRUE(breaches.empty()) << "the platform seam is breached:" << list;
}

}  // namespace
