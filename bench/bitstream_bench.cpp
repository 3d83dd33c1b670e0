// Normalising a large IDR access unit from libx264 against memcpy of the same
// bytes, and the SPS rewrite on SPS + PPS + slice against copying the buffer.
#include <benchmark/benchmark.h>

#include <cstring>

extern "C" {
#include <x264.h>
}

#include "bitstream/AnnexB.h"
#include "bitstream/SpsColorInfo.h"
#include "tests/support/X264Stream.h"

namespace {

// One 1080p key frame of noise at a quantiser that makes it about 1 MB.
const std::vector<std::uint8_t>& IdrAccessUnit() {
  static const std::vector<std::uint8_t> accessUnit = [] {
    QuenlorTest::X264StreamOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frames = 1;
    options.noise = true;
    options.adjust = [](x264_param_t& param) {
      param.rc.i_rc_method = X264_RC_CQP;
      param.rc.i_qp_constant = 34;
    };
    return QuenlorTest::MakeX264Stream(options);
  }();
  return accessUnit;
}

void SetBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_Memcpy_AccessUnit(benchmark::State& state) {
  const auto& accessUnit = IdrAccessUnit();
  std::vector<std::uint8_t> copy(accessUnit.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), accessUnit.data(), accessUnit.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state, accessUnit.size());
}

void BM_NormalizeH264ToAnnexB_AccessUnit(benchmark::State& state) {
  const auto& accessUnit = IdrAccessUnit();
  std::vector<std::uint8_t> normalized;
  for (auto _ : state) {
    QuenlorNative::NormalizeH264ToAnnexB(accessUnit.data(), static_cast<std::uint32_t>(accessUnit.size()), normalized);
    benchmark::DoNotOptimize(normalized.data());
  }
  SetBytes(state, accessUnit.size());
}

void BM_CopyBuffer_AccessUnit(benchmark::State& state) {
  const auto& accessUnit = IdrAccessUnit();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy = accessUnit;
    benchmark::DoNotOptimize(copy.data());
  }
  SetBytes(state, accessUnit.size());
}

// Copy included, so that every iteration rewrites an SPS that still needs
// it; the rewrite alone costs this minus BM_CopyBuffer_AccessUnit.
void BM_CopyThenEnsureH264SdrColorInfo_AccessUnit(benchmark::State& state) {
  const auto& accessUnit = IdrAccessUnit();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy = accessUnit;
    QuenlorNative::EnsureH264SdrColorInfo(copy);
    benchmark::DoNotOptimize(copy.data());
  }
  SetBytes(state, accessUnit.size());
}

BENCHMARK(BM_Memcpy_AccessUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeH264ToAnnexB_AccessUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBuffer_AccessUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyThenEnsureH264SdrColorInfo_AccessUnit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
