// Writes seed inputs cut from real libx264 streams: whole access units,
// single SPS units, and length-prefixed forms.
#include <cstdio>
#include <string>

extern "C" {
#include <x264.h>
}

#include "bitstream/AnnexB.h"
#include "tests/support/NalUnits.h"
#include "tests/support/X264Stream.h"

namespace {

// Creates the file or replaces one of the same name. The directory is not created here, so it must
// already exist; a file that cannot be opened is skipped silently.
void Write(const std::string& directory, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = directory + "/" + name;
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  struct Shape {
    const char* name;
    const char* profile;
    bool i444;
    // A plain function pointer, so the lambdas in the table must stay captureless.
    void (*adjust)(x264_param_t&);
  };
  const Shape shapes[] = {
      {"baseline", "baseline", false, [](x264_param_t&) {}},
      {"main", "main", false, [](x264_param_t& p) { p.i_bframe = 1; }},
      {"high-vui", "high", false,
       [](x264_param_t& p) {
         p.vui.i_colorprim = 9;
         p.vui.i_sar_width = 7;
         p.vui.i_sar_height = 5;
         p.vui.b_fullrange = 1;
       }},
      {"high-cqm", "high", false, [](x264_param_t& p) { p.i_cqm_preset = X264_CQM_JVT; }},
      {"high444", "high444", true, [](x264_param_t&) {}},
  };
  // The shape's name prefixes its output files, so names must be unique or a later shape
  // overwrites an earlier one's seeds.
  for (const Shape& shape : shapes) {
    QuenlorTest::X264StreamOptions options;
    options.width = 64;
    options.height = 48;
    options.frames = 2;
    options.profile = shape.profile;
    options.i444 = shape.i444;
    options.adjust = shape.adjust;
    const std::vector<std::uint8_t> stream = QuenlorTest::MakeX264Stream(options);
    std::vector<std::uint8_t> canonical;
    QuenlorNative::NormalizeH264ToAnnexB(stream.data(), static_cast<std::uint32_t>(stream.size()), canonical);
    Write(directory, std::string(shape.name) + "-stream", canonical);
    // The SPS alone, and everything as 4-byte length prefixes.
    std::vector<std::uint8_t> prefixed;
    for (const std::vector<std::uint8_t>& unit : QuenlorTest::CanonicalUnits(canonical)) {
      // The low five bits of the first byte are the NAL unit type, and 7 is an SPS: 0x67 & 0x1F =
      // 7. The empty test must come first because it guards unit[0]. A second SPS in one stream
      // would replace the first, as both use the same file name.
      if (!unit.empty() && (unit[0] & 0x1F) == 7) {
        std::vector<std::uint8_t> sps{0, 0, 0, 1};
        sps.insert(sps.end(), unit.begin(), unit.end());
        Write(directory, std::string(shape.name) + "-sps", sps);
      }
      const auto length = static_cast<std::uint32_t>(unit.size());
      // Big-endian, high byte first: a length of 300 (0x12C) becomes 00 00 01 2C. The shift must
      // be signed, since the loop ends when it reaches -8.
      for (int shift = 24; shift >= 0; shift -= 8) prefixed.push_back(static_cast<std::uint8_t>(length >> shift));
      prefixed.insert(prefixed.end(), unit.begin(), unit.end());
    }
    Write(directory, std::string(shape.name) + "-prefixed", prefixed);
  }
  return 0;
}
