#include "platform/CpuDispatch.h"

#include <gtest/gtest.h>

namespace {

using QuenlorNative::Internal::CpuCanRun;
using QuenlorNative::Internal::CpuPath;
using QuenlorNative::Internal::CpuPathName;
using QuenlorNative::Internal::SelectedCpuPath;

TEST(CpuDispatchTest, PicksTheVectorisedPathWhereverTheProcessorHasAvx2) {
#if defined(__GNUC__) && defined(__x86_64__)
  // Every x86-64 build, the Windows one included, carries the AVX2 variants
  // and must choose them on a processor that runs AVX2. The compiler's own
  // CPU check is the oracle here.
  const bool processorHasAvx2 = __builtin_cpu_supports("avx2");
  EXPECT_EQ(CpuCanRun(CpuPath::Avx2), processorHasAvx2);
  EXPECT_STREQ(CpuPathName(SelectedCpuPath()), processorHasAvx2 ? "avx2" : "baseline");
#else
  EXPECT_FALSE(CpuCanRun(CpuPath::Avx2));
  EXPECT_STREQ(CpuPathName(SelectedCpuPath()), "baseline");
#endif
  EXPECT_TRUE(CpuCanRun(CpuPath::Baseline));
}

}  // namespace
