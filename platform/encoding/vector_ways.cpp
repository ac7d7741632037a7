#include "platform/encoding/vector_ways.h"

#include <array>
#include <cstdlib>
#include <iterator>
#include <string>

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

// What this processor lacks for the way; empty where it takes it.
std::string_view Lacking(Way way) {
  switch (way) {
    case Way::kAvx512:
      if (!WEXLOR_X86_KERNELS) return "AVX-512: not an x86-64 build";
      if (!HasAvx512Compress()) {
        return "AVX-512: this processor lacks AVX-512 F, BW, VL, VBMI or VBMI2 (or POPCNT, BMI1, BMI2)";
      }
      break;
    case Way::kAvx2:
      if (!WEXLOR_X86_KERNELS) return "AVX2: not an x86-64 build";
      if (!HasAvx2()) return "AVX2: this processor lacks AVX2 or POPCNT";
      break;
    case Way::kBaseline:
    case Way::kPortable:
    case Way::kByteWise:
    case Way::kIconv:
      break;
  }
  return {};
}

std::size_t PlaceOf(Way way) {
  for (std::size_t place = 0; place < std::size(kWays); ++place) {
    if (kWays[place].way == way) return place;
  }
  return 0;
}

// The place in kWays of the way a word of the list names, if it names one
// that can be left out.
std::optional<std::size_t> PlaceNamed(std::string_view word) {
  while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (word == "vector") return PlaceOf(Way::kBaseline);
  for (std::size_t place = 0; place < std::size(kWays); ++place) {
    const WayInfo& info = kWays[place];
    if (info.way == Way::kByteWise || info.way == Way::kIconv) continue;
    if (info.prefix.substr(0, info.prefix.size() - 1) == word) return place;
  }
  return std::nullopt;
}

// WEXLOR_WAYS_WITHOUT, read once: the ways stay the same for the whole run.
std::string_view Without() {
  static const char* const without = std::getenv("WEXLOR_WAYS_WITHOUT");
  return without != nullptr ? without : "";
}

std::string_view LeftOutMessage(Way way) {
  static const auto messages = [] {
    std::array<std::string, std::size(kWays)> texts;
    for (std::size_t place = 0; place < texts.size(); ++place) {
      texts[place] = std::string(kWays[place].name) + ": left out by WEXLOR_WAYS_WITHOUT";
    }
    return texts;
  }();
  return messages[PlaceOf(way)];
}

}  // namespace

bool Runs(Way way, std::string_view* why) {
  std::string_view lacking = Lacking(way);
  if (lacking.empty() && LeftOut(way, Without())) lacking = LeftOutMessage(way);
  if (why != nullptr) *why = lacking;
  return lacking.empty();
}

Way Fastest() {
  static const Way fastest = FastestWithout(Without());
  return fastest;
}

bool LeftOut(Way way, std::string_view without) {
  if (way == Way::kByteWise || way == Way::kIconv) return false;
  const std::size_t place = PlaceOf(way);
  while (!without.empty()) {
    const std::size_t comma = without.find(',');
    const std::optional<std::size_t> named = PlaceNamed(without.substr(0, comma));
    if (named && place <= *named) return true;
    without = comma == std::string_view::npos ? std::string_view() : without.substr(comma + 1);
  }
  return false;
}

Way FastestWithout(std::string_view without) {
  for (const WayInfo& info : kWays) {
    if (info.way == Way::kIconv) continue;
    if (Lacking(info.way).empty() && !LeftOut(info.way, without)) return info.way;
  }
  return Way::kByteWise;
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
