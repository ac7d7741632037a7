#include "platform/encoding/cpu_features.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header's inline functions return C's _Bool, which clang does not
// take in C++ (g++ does).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define WEXLOR_CPU_FROM_LIBC 1
#endif
#endif

namespace encoding {

bool HasAvx2() {
#if defined(WEXLOR_CPU_FROM_LIBC)
  // The C library has asked the processor already, at start-up; the
  // compiler's own way would ask it all again before main, which costs a
  // small file's conversion a noticeable share of its time.
  static const bool available = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#elif defined(__x86_64__)
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  static const bool available = false;
#endif
  return available;
}

bool HasAvx512Compress() {
#if defined(WEXLOR_CPU_FROM_LIBC)
  static const bool available = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                                CPU_FEATURE_ACTIVE(AVX512VL) &&
                                CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(POPCNT) &&
                                CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__)
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2");
#else
  static const bool available = false;
#endif
  return available;
}

}  // namespace encoding
