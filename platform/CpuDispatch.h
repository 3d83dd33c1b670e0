// Hot loops are written once, as plain code for the vectoriser, and compiled
// twice: for the baseline instruction set and, under QUENLOR_TARGET_AVX2, for
// AVX2. A caller picks the variant once per process from what the processor
// and the operating system support, and calls it through a function pointer.
//
// Not GCC's target_clones: its ifunc resolvers exist only in ELF executables
// (not on Windows), and run before ThreadSanitizer is ready.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
// GCC and Clang inline a baseline function into an AVX2 one (its ISA is a
// subset), so a body marked QUENLOR_LOOP_BODY is vectorised for each caller.
#define QUENLOR_HAS_AVX2_PATH 1
#define QUENLOR_TARGET_AVX2 __attribute__((target("avx2")))
#define QUENLOR_LOOP_BODY [[gnu::always_inline]] inline
#else
// Without GNU target attributes (MSVC, other architectures) there is one
// variant, built for whatever the compiler targets.
#define QUENLOR_HAS_AVX2_PATH 0
#define QUENLOR_LOOP_BODY inline
#endif

namespace QuenlorNative::Internal {

enum class CpuPath { Baseline, Avx2 };

inline const char* CpuPathName(CpuPath path) { return path == CpuPath::Avx2 ? "avx2" : "baseline"; }

// Whether this build has the variant and this processor can run it. The
// builtin also checks that the operating system saves the YMM registers.
inline bool CpuCanRun(CpuPath path) {
  if (path == CpuPath::Baseline) return true;
#if QUENLOR_HAS_AVX2_PATH
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The widest path this process can run, decided once (thread-safe static).
inline CpuPath SelectedCpuPath() {
  static const CpuPath path = CpuCanRun(CpuPath::Avx2) ? CpuPath::Avx2 : CpuPath::Baseline;
  return path;
}

}  // namespace QuenlorNative::Internal
