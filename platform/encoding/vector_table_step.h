// The single-byte code pages' table step, for any table of 256 units, in
// every way: a byte's unit is looked up, whatever the table looks like.
//
// The table is kept as 16 pieces of 16 bytes each (00-0F, 10-1F, ... F0-FF).
// Each unit is stored as the low byte XOR the byte itself, and the high byte:
// a byte that is its own character then has 0 and 0, so a piece whose every
// byte is its own character needs no look-up at all, and the steps look up
// only the pieces that differ (1252: 80-9F alone; 1251, 1255: all of 80-FF;
// EBCDIC: all 16).
//
//   AVX2 and SSSE3-free SSE2 (x86-64), AVX-512 VBMI, NEON (arm64); the
//   byte-wise way is the plain loop in single_byte_code_page.cpp, which also
//   converts whatever a step leaves at the end.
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

struct Pieces {
  // Piece k holds the bytes 16k to 16k + 15: its units' low bytes XOR the
  // byte, and their high bytes.
  alignas(64) std::uint8_t low[16][16] = {};
  alignas(64) std::uint8_t high[16][16] = {};
  // The pieces that differ from each byte being its own character.
  std::uint8_t differing[16] = {};
  int differing_count = 0;
  bool ascii_own = true;  // bytes 00 to 7F are their own characters
  bool has_undefined = false;
  // Each byte's unit, and 1 << 16 for U+FFFD: the SSE2 step's scalar part
  // writes the low half and ORs the high half together.
  std::uint32_t marked[256] = {};
};

inline constexpr char16_t kUndefined = u'\uFFFD';

inline Pieces MakePieces(const std::array<char16_t, 256>& table) {
  Pieces pieces;
  for (int value = 0; value < 256; ++value) {
    const char16_t unit = table[value];
    pieces.low[value / 16][value % 16] = static_cast<std::uint8_t>((unit & 0xFF) ^ value);
    pieces.high[value / 16][value % 16] = static_cast<std::uint8_t>(unit >> 8);
    pieces.marked[value] = unit | (unit == kUndefined ? 1u << 16 : 0u);
    if (unit == kUndefined) pieces.has_undefined = true;
    if (unit != value && value < 0x80) pieces.ascii_own = false;
  }
  for (int k = 0; k < 16; ++k) {
    bool own = true;
    for (int j = 0; j < 16; ++j) own = own && table[16 * k + j] == 16 * k + j;
    if (!own) pieces.differing[pieces.differing_count++] = static_cast<std::uint8_t>(k);
  }
  return pieces;
}

#if WEXLOR_SSE2
// SSE2 has no byte shuffle: 16 bytes of ASCII are widened at once, and a
// stretch with other bytes goes through the table one byte at a time
// without a branch (or, when only a few of its bytes are beyond ASCII,
// only those). Returns how many bytes it converted; `*replaced` is set when
// a unit written is U+FFFD.
inline std::size_t WidenSse2(const unsigned char* text, std::size_t length, char16_t* wide,
                             const Pieces& pieces, bool* replaced) {
  if (!pieces.ascii_own) return 0;  // the plain loop is as good as it gets
  const std::uint32_t* marked = pieces.marked;
  std::uint32_t met = 0;
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; length - i >= 16; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    unsigned above = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (above == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(bytes, zero));
    } else if (__builtin_popcount(above) <= 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(bytes, zero));
      while (above != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(above));
        const std::uint32_t entry = marked[text[i + at]];
        wide[i + at] = static_cast<char16_t>(entry);
        met |= entry;
        above &= above - 1;
      }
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

// 32 bytes a step. For each piece that differs, the bytes are moved so that
// those of the piece become 70-7F and every other byte 80 or more (a
// saturating add), which the byte shuffle reads as "entry of the low
// nibble" and "zero": one shuffle per piece for the low bytes and one for
// the high bytes, ORed together.
template <bool kFindUndefined>
__attribute__((target("avx2"))) inline std::size_t WidenAvx2Loop(const unsigned char* text,
                                                                  std::size_t length,
                                                                  char16_t* wide,
                                                                  const Pieces& pieces,
                                                                  bool* replaced) {
  const int count = pieces.differing_count;
  const __m256i bias = _mm256_set1_epi8(0x70);
  const __m256i replacement_low = _mm256_set1_epi8(static_cast<char>(0xFD));
  const __m256i replacement_high = _mm256_set1_epi8(static_cast<char>(0xFF));
  __m256i met = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; length - i >= 32; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    __m256i low = bytes;
    __m256i high = _mm256_setzero_si256();
    for (int n = 0; n < count; ++n) {
      const int k = pieces.differing[n];
      const __m256i index =
          _mm256_adds_epu8(_mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(16 * k))), bias);
      const __m256i low_piece = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(pieces.low[k])));
      const __m256i high_piece = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(pieces.high[k])));
      low = _mm256_xor_si256(low, _mm256_shuffle_epi8(low_piece, index));
      high = _mm256_or_si256(high, _mm256_shuffle_epi8(high_piece, index));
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
  return pieces.has_undefined ? WidenAvx2Loop<true>(text, length, wide, pieces, replaced)
                              : WidenAvx2Loop<false>(text, length, wide, pieces, replaced);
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

}  // namespace encoding::table_step
