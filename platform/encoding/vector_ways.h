// Every way of converting a code page, in one list that the tests and the
// fuzz targets go through, and the one place that knows which instruction
// sets this build and this processor have.
//
// The vector kernels are in one file per instruction set:
//   vector_baseline.h    one byte at a time, and a word (8 bytes) at a time, for
//                        any processor
//   vector_sse2_avx2.h   SSE2 (every x86-64), and AVX2 chosen when the program runs
//   double_byte_avx2.h   the double-byte windows in AVX2
//   vector_avx512.h      AVX-512 with VBMI2, chosen when the program runs
//   vector_neon.h        NEON (every arm64)
//   vector_table_step.h  the single-byte code pages' table step, in each of them
// SSE2 and NEON are part of their processors' base instruction sets, so the
// build takes them as it is compiled (WEXLOR_SSE2, WEXLOR_NEON below); AVX2
// and AVX-512 are asked of the processor when the program runs (Runs).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The x86-64 kernels of the wider sets, compiled for their own targets.
#define WEXLOR_X86_KERNELS 1
#else
#define WEXLOR_X86_KERNELS 0
#endif
#if defined(__SSE2__)
#define WEXLOR_SSE2 1
#else
#define WEXLOR_SSE2 0
#endif
#if defined(__ARM_NEON) && defined(__aarch64__)
#define WEXLOR_NEON 1
#else
#define WEXLOR_NEON 0
#endif

namespace encoding {

enum class Way {
  kAvx512,    // AVX-512 (F, BW, VL, VBMI, VBMI2) where a kind has a kernel for it, else AVX2's
  kAvx2,      // AVX2 where a kind has a kernel for it, else the baseline's
  kBaseline,  // the build's own instruction set: SSE2 on x86-64, NEON on arm64,
              // else the portable way's
  kPortable,  // no vector instructions, a word at a time where a kind has kernels
              // for it (UTF-8), else the baseline's: what a processor without
              // vector instructions runs, on any processor
  kByteWise,  // one byte at a time, no vector instructions at all
  kIconv,     // iconv alone, without our tables or decoders
};

struct WayInfo {
  Way way;
  std::string_view prefix;  // in front of a code page's name: "avx2:1252"
  std::string_view name;
};

inline constexpr WayInfo kWays[] = {
    {Way::kAvx512, "avx512:", "AVX-512"}, {Way::kAvx2, "avx2:", "AVX2"},
    {Way::kBaseline, "baseline:", "baseline"}, {Way::kPortable, "portable:", "portable"},
    {Way::kByteWise, "bytewise:", "byte-wise"},
    {Way::kIconv, "iconv:", "iconv"},
};

// Whether this processor takes the way and WEXLOR_WAYS_WITHOUT leaves it
// in; where not, `why` (optional) says what it lacks or that it is left out.
bool Runs(Way way, std::string_view* why = nullptr);
// The fastest way that runs here, which a code page takes unless told.
Way Fastest();
// Whether a list of ways to leave out, such as WEXLOR_WAYS_WITHOUT's
// "avx512,avx2", leaves out `way`: the words are the prefixes without their
// colon, or "vector" for the baseline; a way above one named goes too, since
// it falls back to that one's kernels. Other words are ignored, and the
// byte-wise way and iconv are never left out: the list only lowers the way.
bool LeftOut(Way way, std::string_view without);
// The fastest way this processor takes that `without` leaves in.
Way FastestWithout(std::string_view without);
// The way a prefix of a code page's name chooses, and the name behind it.
std::optional<Way> WayOfPrefix(std::string_view& name);
const WayInfo& InfoOf(Way way);

}  // namespace encoding
