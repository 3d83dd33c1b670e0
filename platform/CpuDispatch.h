// Builds a hot loop for AVX2 as well as the baseline and picks one at run
// time, where the compiler and the target support it (GCC ifuncs on x86-64
// Linux). Sanitizer builds keep the single baseline version.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QUENLOR_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUENLOR_AVX2_CLONES
#endif
