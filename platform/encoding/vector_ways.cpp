#include "platform/encoding/vector_ways.h"

#if WEXLOR_X86_KERNELS && defined(__has_include)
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

namespace {

// AVX2 and POPCNT, both usable here (the system saves the wide registers).
bool HasAvx2() {
#if defined(WEXLOR_CPU_FROM_LIBC)
  // The C library has asked the processor already, at start-up; the
  // compiler's own way would ask it all again before main, which costs a
  // small file's conversion a noticeable share of its time.
  static const bool available = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#elif WEXLOR_X86_KERNELS
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  static const bool available = false;
#endif
  return available;
}

// AVX-512 with bytes and words (BW, VL), their permutation (VBMI) and
// compression (VBMI2), POPCNT, BMI1 and BMI2.
bool HasAvx512Compress() {
#if defined(WEXLOR_CPU_FROM_LIBC)
  static const bool available = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                                CPU_FEATURE_ACTIVE(AVX512VL) &&
                                CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
                                CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(POPCNT) &&
                                CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#elif WEXLOR_X86_KERNELS
  static const bool available =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2");
#else
  static const bool available = false;
#endif
  return available;
}

}  // namespace

bool Runs(Way way, std::string_view* why) {
  std::string_view lacking;
  switch (way) {
    case Way::kAvx512:
      if (!WEXLOR_X86_KERNELS) {
        lacking = "AVX-512: not an x86-64 build";
      } else if (!HasAvx512Compress()) {
        lacking =
            "AVX-512: this processor lacks AVX-512 F, BW, VL, VBMI or VBMI2 (or POPCNT, BMI1, BMI2)";
      }
      break;
    case Way::kAvx2:
      if (!WEXLOR_X86_KERNELS) {
        lacking = "AVX2: not an x86-64 build";
      } else if (!HasAvx2()) {
        lacking = "AVX2: this processor lacks AVX2 or POPCNT";
      }
      break;
    case Way::kBaseline:
    case Way::kPortable:
    case Way::kByteWise:
    case Way::kIconv:
      break;
  }
  if (why != nullptr) *why = lacking;
  return lacking.empty();
}

Way Fastest() {
  static const Way fastest = Runs(Way::kAvx512) ? Way::kAvx512
                             : Runs(Way::kAvx2) ? Way::kAvx2
                                                : Way::kBaseline;
  return fastest;
}

std::optional<Way> WayOfPrefix(std::string_view& name) {
  for (const WayInfo& info : kWays) {
    if (name.substr(0, info.prefix.size()) != info.prefix) continue;
    name.remove_prefix(info.prefix.size());
    return info.way;
  }
  return std::nullopt;
}

const WayInfo& InfoOf(Way way) {
  for (const WayInfo& info : kWays) {
    if (info.way == way) return info;
  }
  return kWays[0];
}

}  // namespace encoding
