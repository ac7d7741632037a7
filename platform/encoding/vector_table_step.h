// The single-byte code pages' table step, for any table of 256 units, in
// every way: a byte's unit is looked up, whatever the table looks like.
//
// Each unit is kept as its low byte XOR the byte itself, and its high byte:
// a byte that is its own character then has 0 and 0. Each half of the table
// (00-7F, 80-FF) is 8 pieces of 16 bytes, and piece j is kept as its XOR with
// piece j - 1. A byte shuffle reads an index with bit 7 set as zero: with the
// half's bytes as 0-127 and 16j taken off for piece j, a byte of piece p
// reads entry (its low nibble) of pieces 0 to p and zero from those above,
// and the XOR of what it reads is its own piece's entry. Pieces that equal
// the one below add nothing and are left out, for the low bytes and the
// high bytes of the units alike: 1252 keeps 80-AF (A0-AF as the XOR with
// 90-9F), 1251 and 1255 all of 80-FF. The step has no branch on the bytes:
// a test to skip the look-ups of a step without 1252's 80-9F measured slower
// on text with a few of them (the branch is then unforeseeable).
//
//   AVX2 (x86-64), SSSE3-free SSE2 (x86-64's baseline: ASCII 16 bytes at
//   once, the other bytes through the table one at a time), AVX-512 VBMI
//   (two 128-entry byte permutations), NEON (arm64); the byte-wise way is
//   the plain loop in single_byte_code_page.cpp, which also converts what a
//   step leaves at the end.
//
// A unit U+FFFD (a byte the code page lacks) is found by a compare of both
// bytes in the step, made only for a table that has such bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/encoding/vector_ways.h"

#if WEXLOR_X86_KERNELS
#include <immintrin.h>
#endif
#if WEXLOR_NEON
#include <arm_neon.h>
#endif

namespace encoding::table_step {

struct Half {
  // The pieces that differ from the one below: 16j for piece j, 16 times
  // over, and the XORs of their entries with the piece below's.
  alignas(16) std::uint8_t offset[8][16] = {};
  alignas(16) std::uint8_t low[8][16] = {};
  alignas(16) std::uint8_t high[8][16] = {};
  int count = 0;
};

struct Pieces {
  Half half[2];  // 00-7F, 80-FF
  bool ascii_own = true;  // bytes 00 to 7F are their own characters
  bool has_undefined = false;
  // The bytes from 80 on that are not their own characters lie in first to
  // first + span (none: first 0): the SSE2 step widens 16 bytes without
  // them as they are.
  int first = 0;
  int span = 0;
  // Each byte's unit, and 1 << 16 for U+FFFD: the SSE2 step writes the low
  // half and ORs the high halves together.
  std::uint32_t marked[256] = {};
};

inline constexpr char16_t kUndefined = u'\uFFFD';

inline Pieces MakePieces(const std::array<char16_t, 256>& table) {
  Pieces pieces;
  int last = 0;
  for (int value = 0; value < 256; ++value) {
    const char16_t unit = table[value];
    pieces.marked[value] = unit | (unit == kUndefined ? 1u << 16 : 0u);
    if (unit == kUndefined) pieces.has_undefined = true;
    if (unit == value) continue;
    if (value < 0x80) pieces.ascii_own = false;
    if (value >= 0x80 && pieces.first == 0) pieces.first = value;
    if (value >= 0x80) last = value;
  }
  pieces.span = pieces.first == 0 ? 0 : last - pieces.first;
  for (int h = 0; h < 2; ++h) {
    Half& half = pieces.half[h];
    for (int j = 0; j < 8; ++j) {
      std::uint8_t low[16];
      std::uint8_t high[16];
      bool differs = false;
      for (int n = 0; n < 16; ++n) {
        auto entry = [&](int piece, bool high_byte) -> std::uint8_t {
          if (piece < 0) return 0;
          const int value = 128 * h + 16 * piece + n;
          const char16_t unit = table[value];
          return static_cast<std::uint8_t>(high_byte ? unit >> 8 : (unit & 0xFF) ^ value);
        };
        low[n] = entry(j, false) ^ entry(j - 1, false);
        high[n] = entry(j, true) ^ entry(j - 1, true);
        differs = differs || low[n] != 0 || high[n] != 0;
      }
      if (!differs) continue;
      for (int n = 0; n < 16; ++n) {
        half.offset[half.count][n] = static_cast<std::uint8_t>(16 * j);
        half.low[half.count][n] = low[n];
        half.high[half.count][n] = high[n];
      }
      ++half.count;
    }
  }
  return pieces;
}

#if WEXLOR_SSE2
// SSE2 has no byte shuffle: 16 bytes are widened at once, and where some of
// them are not their own characters the 16 go through the table one at a
// time without a branch (a loop over those alone measured slower: its
// length is a branch the processor cannot foresee).
// Returns how many bytes it converted; `*replaced` is set when a unit
// written is U+FFFD.
inline std::size_t WidenSse2(const unsigned char* text, std::size_t length, char16_t* wide,
                             const Pieces& pieces, bool* replaced) {
  if (!pieces.ascii_own) return 0;  // the plain loop is as good as it gets
  const std::uint32_t* marked = pieces.marked;
  std::uint32_t met = 0;
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_set1_epi8(static_cast<char>(pieces.first));
  const __m128i span = _mm_set1_epi8(static_cast<char>(pieces.span));
  for (; length - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // Unsigned byte - first <= span: the byte is looked up.
    const unsigned looked_up = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_max_epu8(_mm_sub_epi8(bytes, first), span), span)));
    if (looked_up == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(bytes, zero));
    } else {
      for (std::size_t j = 0; j < 16; ++j) {
        const std::uint32_t entry = marked[text[i + j]];
        wide[i + j] = static_cast<char16_t>(entry);
        met |= entry;
      }
    }
  }
  *replaced = *replaced || (met >> 16) != 0;
  return i;
}
#endif

#if WEXLOR_X86_KERNELS

__attribute__((target("avx2"))) inline __m256i Row(const std::uint8_t* entries) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

// One half of the table for 32 bytes: what XORs the low bytes and the high
// bytes, right for the half's bytes and not for the others.
__attribute__((target("avx2"))) inline void LookUpAvx2(const Half& half, __m256i bytes_in_half,
                                                      __m256i* low, __m256i* high) {
  __m256i low_sum = _mm256_setzero_si256();
  __m256i high_sum = _mm256_setzero_si256();
  for (int n = 0; n < half.count; ++n) {
    const __m256i index = _mm256_sub_epi8(bytes_in_half, Row(half.offset[n]));
    low_sum = _mm256_xor_si256(low_sum, _mm256_shuffle_epi8(Row(half.low[n]), index));
    high_sum = _mm256_xor_si256(high_sum, _mm256_shuffle_epi8(Row(half.high[n]), index));
  }
  *low = low_sum;
  *high = high_sum;
}

// 32 bytes a step.
template <bool kFindUndefined, bool kAsciiOwn>
__attribute__((target("avx2"))) inline std::size_t WidenAvx2Loop(const unsigned char* text,
                                                                  std::size_t length,
                                                                  char16_t* wide,
                                                                  const Pieces& pieces,
                                                                  bool* replaced) {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i replacement_low = _mm256_set1_epi8(static_cast<char>(0xFD));
  const __m256i replacement_high = _mm256_set1_epi8(static_cast<char>(0xFF));
  __m256i met = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; length - i >= 32; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    __m256i low = bytes;
    __m256i high = zero;
    const __m256i upper = _mm256_cmpgt_epi8(zero, bytes);  // 80 to FF
    __m256i low_sum, high_sum;
    LookUpAvx2(pieces.half[1], _mm256_xor_si256(bytes, top), &low_sum, &high_sum);
    low = _mm256_xor_si256(low, _mm256_and_si256(low_sum, upper));
    high = _mm256_and_si256(high_sum, upper);
    if constexpr (!kAsciiOwn) {
      LookUpAvx2(pieces.half[0], bytes, &low_sum, &high_sum);
      low = _mm256_xor_si256(low, _mm256_andnot_si256(upper, low_sum));
      high = _mm256_or_si256(high, _mm256_andnot_si256(upper, high_sum));
    }
    if constexpr (kFindUndefined) {
      met = _mm256_or_si256(met, _mm256_and_si256(_mm256_cmpeq_epi8(low, replacement_low),
                                                  _mm256_cmpeq_epi8(high, replacement_high)));
    }
    // Units 0-15 from the first 16 bytes, 16-31 from the others: the
    // unpacks work within 128-bit lanes, so the 8-byte quarters are put in
    // the order 0, 2, 1, 3 first.
    const __m256i unit_low = _mm256_permute4x64_epi64(low, 0xD8);
    const __m256i unit_high = _mm256_permute4x64_epi64(high, 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + i),
                        _mm256_unpacklo_epi8(unit_low, unit_high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + i + 16),
                        _mm256_unpackhi_epi8(unit_low, unit_high));
  }
  if constexpr (kFindUndefined) *replaced = *replaced || !_mm256_testz_si256(met, met);
  return i;
}

inline std::size_t WidenAvx2(const unsigned char* text, std::size_t length, char16_t* wide,
                             const Pieces& pieces, bool* replaced) {
  if (pieces.ascii_own) {
    return pieces.has_undefined
               ? WidenAvx2Loop<true, true>(text, length, wide, pieces, replaced)
               : WidenAvx2Loop<false, true>(text, length, wide, pieces, replaced);
  }
  return pieces.has_undefined ? WidenAvx2Loop<true, false>(text, length, wide, pieces, replaced)
                              : WidenAvx2Loop<false, false>(text, length, wide, pieces, replaced);
}

// 64 bytes a step with AVX-512 VBMI: two-register byte permutations look up
// 128 entries at once (bit 6 of the byte chooses the register, bits 0-5 the
// entry), one for each half of the table and each byte of the unit, and
// bit 7 chooses the half.
struct Permutation512 {
  std::uint8_t low[256];   // the units' low bytes (not XORed)
  std::uint8_t high[256];  // and their high bytes
};

inline Permutation512 MakePermutation512(const std::array<char16_t, 256>& table) {
  Permutation512 permutation{};
  for (int value = 0; value < 256; ++value) {
    permutation.low[value] = static_cast<std::uint8_t>(table[value] & 0xFF);
    permutation.high[value] = static_cast<std::uint8_t>(table[value] >> 8);
  }
  return permutation;
}

#define WEXLOR_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

WEXLOR_AVX512_VBMI inline std::size_t WidenAvx512(const unsigned char* text, std::size_t length,
                                                  char16_t* wide,
                                                  const Permutation512& permutation,
                                                  bool find_undefined, bool* replaced) {
  const __m512i low0 = _mm512_loadu_si512(permutation.low);
  const __m512i low1 = _mm512_loadu_si512(permutation.low + 64);
  const __m512i low2 = _mm512_loadu_si512(permutation.low + 128);
  const __m512i low3 = _mm512_loadu_si512(permutation.low + 192);
  const __m512i high0 = _mm512_loadu_si512(permutation.high);
  const __m512i high1 = _mm512_loadu_si512(permutation.high + 64);
  const __m512i high2 = _mm512_loadu_si512(permutation.high + 128);
  const __m512i high3 = _mm512_loadu_si512(permutation.high + 192);
  // The unpacks work within 128-bit lanes: the 8-byte quarters go in the
  // order 0, 4, 1, 5, 2, 6, 3, 7 first, so that the low unpack makes units
  // 0-31 and the high one 32-63.
  const __m512i order = _mm512_set_epi64(7, 3, 6, 2, 5, 1, 4, 0);
  const __m512i replacement_low = _mm512_set1_epi8(static_cast<char>(0xFD));
  const __m512i replacement_high = _mm512_set1_epi8(static_cast<char>(0xFF));
  __mmask64 met = 0;
  std::size_t i = 0;
  for (; length - i >= 64; i += 64) {
    const __m512i bytes = _mm512_loadu_si512(text + i);
    const __mmask64 upper = _mm512_movepi8_mask(bytes);
    const __m512i low = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(low0, bytes, low1),
                                               _mm512_permutex2var_epi8(low2, bytes, low3));
    const __m512i high =
        _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(high0, bytes, high1),
                               _mm512_permutex2var_epi8(high2, bytes, high3));
    if (find_undefined) {
      met |= _mm512_cmpeq_epi8_mask(low, replacement_low) &
             _mm512_cmpeq_epi8_mask(high, replacement_high);
    }
    // The masked form: g++ 12 warns of the unmasked one's undefined source.
    const __m512i unit_low = _mm512_maskz_permutexvar_epi64(0xFF, order, low);
    const __m512i unit_high = _mm512_maskz_permutexvar_epi64(0xFF, order, high);
    _mm512_storeu_si512(wide + i, _mm512_unpacklo_epi8(unit_low, unit_high));
    _mm512_storeu_si512(wide + i + 32, _mm512_unpackhi_epi8(unit_low, unit_high));
  }
  *replaced = *replaced || met != 0;
  return i;
}

#endif  // WEXLOR_X86_KERNELS

#if WEXLOR_NEON

// 16 bytes a step with NEON: a four-register look-up reads 64 entries at
// once, and an index beyond them as zero, so two look-ups read a half of
// the table: the bytes 80-FF as 00-7F for the upper half, and, when ASCII's
// bytes are not their own characters, the bytes as they are for the lower
// half. The low bytes are kept XOR the byte, as the pieces are; the
// interleaving store writes the units.
struct Neon {
  std::uint8_t low[256];   // the units' low bytes XOR the byte
  std::uint8_t high[256];  // and their high bytes
};

inline Neon MakeNeon(const std::array<char16_t, 256>& table) {
  Neon neon{};
  for (int value = 0; value < 256; ++value) {
    neon.low[value] = static_cast<std::uint8_t>((table[value] & 0xFF) ^ value);
    neon.high[value] = static_cast<std::uint8_t>(table[value] >> 8);
  }
  return neon;
}

inline uint8x16x4_t Quarter(const std::uint8_t* entries) {
  uint8x16x4_t quarter;
  quarter.val[0] = vld1q_u8(entries);
  quarter.val[1] = vld1q_u8(entries + 16);
  quarter.val[2] = vld1q_u8(entries + 32);
  quarter.val[3] = vld1q_u8(entries + 48);
  return quarter;
}

template <bool kAsciiOwn>
inline std::size_t WidenNeonLoop(const unsigned char* text, std::size_t length, char16_t* wide,
                                 const Neon& neon, bool find_undefined, bool* replaced) {
  const uint8x16x4_t low2 = Quarter(neon.low + 128), low3 = Quarter(neon.low + 192);
  const uint8x16x4_t high2 = Quarter(neon.high + 128), high3 = Quarter(neon.high + 192);
  const uint8x16x4_t low0 = Quarter(neon.low), low1 = Quarter(neon.low + 64);
  const uint8x16x4_t high0 = Quarter(neon.high), high1 = Quarter(neon.high + 64);
  const uint8x16_t top = vdupq_n_u8(0x80);
  const uint8x16_t quarter = vdupq_n_u8(64);
  const uint8x16_t replacement_low = vdupq_n_u8(0xFD);
  const uint8x16_t replacement_high = vdupq_n_u8(0xFF);
  uint8x16_t met = vdupq_n_u8(0);
  std::size_t i = 0;
  for (; length - i >= 16; i += 16) {
    const uint8x16_t bytes = vld1q_u8(text + i);
    const uint8x16_t upper = veorq_u8(bytes, top);          // 80-FF as 00-7F
    const uint8x16_t upper_next = vsubq_u8(upper, quarter);  // C0-FF as 00-3F
    uint8x16_t low = vorrq_u8(vqtbl4q_u8(low2, upper), vqtbl4q_u8(low3, upper_next));
    uint8x16_t high = vorrq_u8(vqtbl4q_u8(high2, upper), vqtbl4q_u8(high3, upper_next));
    if constexpr (!kAsciiOwn) {
      const uint8x16_t next = vsubq_u8(bytes, quarter);  // 40-7F as 00-3F
      low = vorrq_u8(low, vorrq_u8(vqtbl4q_u8(low0, bytes), vqtbl4q_u8(low1, next)));
      high = vorrq_u8(high, vorrq_u8(vqtbl4q_u8(high0, bytes), vqtbl4q_u8(high1, next)));
    }
    low = veorq_u8(low, bytes);
    if (find_undefined) {
      met = vorrq_u8(met, vandq_u8(vceqq_u8(low, replacement_low), vceqq_u8(high, replacement_high)));
    }
    uint8x16x2_t units;
    units.val[0] = low;
    units.val[1] = high;
    vst2q_u8(reinterpret_cast<std::uint8_t*>(wide + i), units);
  }
  *replaced = *replaced || vmaxvq_u8(met) != 0;
  return i;
}

inline std::size_t WidenNeon(const unsigned char* text, std::size_t length, char16_t* wide,
                             const Neon& neon, const Pieces& pieces, bool* replaced) {
  return pieces.ascii_own
             ? WidenNeonLoop<true>(text, length, wide, neon, pieces.has_undefined, replaced)
             : WidenNeonLoop<false>(text, length, wide, neon, pieces.has_undefined, replaced);
}

#endif  // WEXLOR_NEON

}  // namespace encoding::table_step
