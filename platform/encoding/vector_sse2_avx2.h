// The kernels in SSE2, which every x86-64 processor has, and in AVX2, which
// the processor is asked for when the program runs (vector_ways.cpp): the
// ASCII runs and the double-byte windows' byte ranges and pair indexes, 16
// bytes a step in SSE2; UTF-8, 32 bytes a step in AVX2. The single-byte code
// pages' table step is in vector_table_step.h.
//
// UTF-8: each byte is read with the three after it. Whether a lead byte's
// first continuation byte is in its range comes from the pair tables of
// Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte"): both nibbles of a byte and the high nibble of the byte after it
// through three 16-entry tables (utf8_tables below, each row with the bytes
// it stands for), whose AND is zero for a lead byte exactly when the byte
// after it may follow it. The continuation bytes after that first one need
// only be continuation bytes. Any bytes, well-formed or not, are counted and
// converted with one U+FFFD per maximal subpart, the same as the byte-wise
// decoder gives, in one pass without a branch on what the bytes are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encoding/vector_baseline.h"
#include "platform/encoding/vector_ways.h"

#if WEXLOR_X86_KERNELS
#include <immintrin.h>
#endif

namespace encoding {

namespace utf8_tables {

// What a pair of bytes (a byte, the one after it) can be wrong by, each bit
// with the pairs it stands for.
constexpr std::uint8_t kTooShort = 1 << 0;          // 11______ 0_______, 11______ 11______
constexpr std::uint8_t kTooLong = 1 << 1;           // 0_______ 10______
constexpr std::uint8_t kOverlong3 = 1 << 2;         // 11100000 100_____
constexpr std::uint8_t kTooLarge = 1 << 3;          // 11110100 1001____, 11110100 101_____,
                                                    // 11110101 to 11111111 1001____ and 101_____
constexpr std::uint8_t kSurrogate = 1 << 4;         // 11101101 101_____
constexpr std::uint8_t kOverlong2 = 1 << 5;         // 1100000_ 10______
constexpr std::uint8_t kTooLarge1000 = 1 << 6;      // 11110101 to 11111111 1000____
constexpr std::uint8_t kOverlong4 = 1 << 6;         // 11110000 1000____
constexpr std::uint8_t kTwoContinuations = 1 << 7;  // 10______ 10______
// The bits that the high nibbles decide alone: every low nibble keeps them.
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

// By the first byte's high nibble.
inline constexpr std::array<std::uint8_t, 16> kByte1High = {
    kTooLong,  // 0000____: ASCII
    kTooLong,  // 0001____: ASCII
    kTooLong,  // 0010____: ASCII
    kTooLong,  // 0011____: ASCII
    kTooLong,  // 0100____: ASCII
    kTooLong,  // 0101____: ASCII
    kTooLong,  // 0110____: ASCII
    kTooLong,  // 0111____: ASCII
    kTwoContinuations,  // 1000____: a continuation byte
    kTwoContinuations,  // 1001____: a continuation byte
    kTwoContinuations,  // 1010____: a continuation byte
    kTwoContinuations,  // 1011____: a continuation byte
    kTooShort | kOverlong2,  // 1100____: a lead of two bytes, C0 and C1 among them
    kTooShort,  // 1101____: a lead of two bytes
    kTooShort | kOverlong3 | kSurrogate,  // 1110____: a lead of three bytes
    // 1111____: a lead of four bytes, or a byte that begins nothing
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};

// By the first byte's low nibble.
inline constexpr std::array<std::uint8_t, 16> kByte1Low = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000: C0, E0, F0
    kCarry | kOverlong2,  // ____0001: C1
    kCarry,  // ____0010
    kCarry,  // ____0011
    kCarry | kTooLarge,  // ____0100: F4
    kCarry | kTooLarge | kTooLarge1000,  // ____0101: F5
    kCarry | kTooLarge | kTooLarge1000,  // ____0110
    kCarry | kTooLarge | kTooLarge1000,  // ____0111
    kCarry | kTooLarge | kTooLarge1000,  // ____1000
    kCarry | kTooLarge | kTooLarge1000,  // ____1001
    kCarry | kTooLarge | kTooLarge1000,  // ____1010
    kCarry | kTooLarge | kTooLarge1000,  // ____1011
    kCarry | kTooLarge | kTooLarge1000,  // ____1100
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101: ED
    kCarry | kTooLarge | kTooLarge1000,  // ____1110
    kCarry | kTooLarge | kTooLarge1000,  // ____1111
};

// By the second byte's high nibble.
inline constexpr std::array<std::uint8_t, 16> kByte2High = {
    kTooShort,  // 0000____: ASCII after the byte before
    kTooShort,  // 0001____: ASCII after the byte before
    kTooShort,  // 0010____: ASCII after the byte before
    kTooShort,  // 0011____: ASCII after the byte before
    kTooShort,  // 0100____: ASCII after the byte before
    kTooShort,  // 0101____: ASCII after the byte before
    kTooShort,  // 0110____: ASCII after the byte before
    kTooShort,  // 0111____: ASCII after the byte before
    // 1000____: 80..8F
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,  // 1001____: 90..9F
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,  // 1010____: A0..AF
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,  // 1011____: B0..BF
    kTooShort,  // 1100____: a lead byte after the byte before
    kTooShort,  // 1101____: a lead byte after the byte before
    kTooShort,  // 1110____: a lead byte after the byte before
    kTooShort,  // 1111____: a lead byte after the byte before
};

}  // namespace utf8_tables

#if WEXLOR_SSE2
struct Sse2Kernels : BaselineKernels {
  static std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
    std::size_t done = 0;
    const __m128i zero = _mm_setzero_si128();
    while (length - done >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done));
      // All 16 are widened even when the run ends inside them: the units
      // behind its end are overwritten by what follows.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + done), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wide + done + 8), _mm_unpackhi_epi8(bytes, zero));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (mask != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask));
      done += 16;
    }
    return done + BaselineKernels::WidenAscii(text + done, length - done, wide + done);
  }

  static std::size_t CountAscii(const unsigned char* text, std::size_t length) {
    std::size_t done = 0;
    while (length - done >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (mask != 0) return done + static_cast<std::size_t>(__builtin_ctz(mask));
      done += 16;
    }
    return done + BaselineKernels::CountAscii(text + done, length - done);
  }

  static std::uint64_t BitsInRanges(const unsigned char* window, const ByteRanges& ranges,
                                    std::uint64_t* high) {
    const __m128i first0 = _mm_set1_epi8(static_cast<char>(ranges.first[0]));
    const __m128i first1 = _mm_set1_epi8(static_cast<char>(ranges.first[1]));
    const __m128i span0 = _mm_set1_epi8(static_cast<char>(ranges.span[0]));
    const __m128i span1 = _mm_set1_epi8(static_cast<char>(ranges.span[1]));
    std::uint64_t bits = 0;
    std::uint64_t above = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part));
      // max(offset, span) == span: the offset is at most the span.
      const __m128i offset0 = _mm_sub_epi8(bytes, first0);
      const __m128i offset1 = _mm_sub_epi8(bytes, first1);
      const __m128i inside = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(offset0, span0), span0),
                                          _mm_cmpeq_epi8(_mm_max_epu8(offset1, span1), span1));
      bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(inside)))
              << (16 * part);
      above |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes)))
               << (16 * part);
    }
    *high = above;
    return bits;
  }

  static void PairIndexes(const unsigned char* window, std::uint16_t* index) {
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part));
      const __m128i nexts =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part + 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 16 * part),
                       _mm_unpacklo_epi8(nexts, bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 16 * part + 8),
                       _mm_unpackhi_epi8(nexts, bytes));
    }
  }

  // Eight units a step: a text full of broken parts is counted about as
  // fast as it is converted.
  static std::size_t Utf8Bytes(const char16_t* units, std::size_t count, bool units_only) {
    std::size_t total = 0;
    std::size_t i = 0;
    const __m128i ascii_top = _mm_set1_epi16(0x7F);
    const __m128i two_top = _mm_set1_epi16(0x7FF);
    const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i replacement = _mm_set1_epi16(static_cast<short>(0xFFFD));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i three = _mm_set1_epi16(3);
    while (count - i >= 8) {
      // Up to 4096 steps of at most 3 a lane in 16 bits, then widened.
      __m128i lanes = zero;
      for (int step = 0; step < 4096 && count - i >= 8; ++step, i += 8) {
        const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        // Each comparison is -1 where it holds. A unit: 1, none for U+FFFD.
        // Its bytes: 3, less one for each of "below 0x800", "below 0x80"
        // and "a surrogate", less 3 for U+FFFD.
        const __m128i unfit = _mm_cmpeq_epi16(unit, replacement);
        __m128i bytes;
        if (units_only) {
          bytes = _mm_add_epi16(ones, unfit);
        } else {
          const __m128i below = _mm_add_epi16(
              _mm_cmpeq_epi16(_mm_subs_epu16(unit, ascii_top), zero),
              _mm_add_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(unit, two_top), zero),
                            _mm_cmpeq_epi16(_mm_and_si128(unit, surrogate_bits), surrogate)));
          bytes = _mm_add_epi16(_mm_add_epi16(three, below),
                                _mm_add_epi16(unfit, _mm_add_epi16(unfit, unfit)));
        }
        lanes = _mm_add_epi16(lanes, bytes);
      }
      alignas(16) std::int32_t sums[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(lanes, ones));
      total += static_cast<std::size_t>(sums[0]) + static_cast<std::size_t>(sums[1]) +
               static_cast<std::size_t>(sums[2]) + static_cast<std::size_t>(sums[3]);
    }
    return total + BaselineKernels::Utf8Bytes(units + i, count - i, units_only);
  }
};
#endif

#if WEXLOR_X86_KERNELS

#define WEXLOR_AVX2 __attribute__((target("avx2,popcnt")))

namespace avx2 {

using namespace utf8_tables;

WEXLOR_AVX2 inline __m256i Table(const std::array<std::uint8_t, 16>& entries) {
  __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data()));
  return _mm256_broadcastsi128_si256(half);
}

// The three pair tables in registers.
struct Tables {
  __m256i byte1_high;
  __m256i byte1_low;
  __m256i byte2_high;
  WEXLOR_AVX2 Tables()
      : byte1_high(Table(kByte1High)), byte1_low(Table(kByte1Low)), byte2_high(Table(kByte2High)) {}
};

// Row m, for each 8-bit mask m, is the pshufb pattern that packs the 16-bit
// lanes whose bits m has set to the front: for 00000101, lanes 0 and 2, the
// bytes 0 1 4 5 and then 80 (a zero) for the rest.
inline constexpr std::array<std::array<std::uint8_t, 16>, 256> kPack = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask & (1 << lane)) == 0) continue;
      table[mask][out++] = static_cast<std::uint8_t>(2 * lane);
      table[mask][out++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (out < 16) table[mask][out++] = 0x80;
  }
  return table;
}();

WEXLOR_AVX2 inline void StorePacked(__m128i lanes, unsigned mask, char16_t* wide) {
  const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(wide), _mm_shuffle_epi8(lanes, pattern));
}

// Stores the lanes `mask` keeps at `wide`; the number kept.
WEXLOR_AVX2 inline std::size_t StoreGroup(__m128i lanes, unsigned mask, char16_t* wide) {
  StorePacked(lanes, mask & 0xFF, wide);
  return static_cast<std::size_t>(__builtin_popcount(mask & 0xFF));
}

// The 32 bytes before `input`'s, shifted in by N: byte i is the one N
// places before byte i of `input`, reaching into `previous`.
template <int N>
WEXLOR_AVX2 inline __m256i Before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

WEXLOR_AVX2 inline std::uint32_t Bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// Bytes a step reads at its place: its 32, and the three after them that
// a character beginning in its last byte reaches.
constexpr std::size_t kStepReach = 35;

// What one step leaves the next: a character that begins in a step may run
// into the next one by up to three bytes.
struct Carry {
  std::uint64_t taken = 0;     // bits 0-2: the next step's first bytes, taken already
  std::uint32_t low_next = 0;  // bit 0: the next step's first byte is the second byte
                               // of a character of four, where its low surrogate goes
  __m256i fours;               // where this step's characters of four bytes begin
  bool replaced = false;
};

// One step of 32 bytes at `at`, which has kStepReach bytes to read; only
// the positions `limit` has bits for are text. Each byte is one of these:
//   - the start of a unit: ASCII, a lead byte, or any byte that continues
//     nothing. A lead byte whose continuation bytes are all there is a
//     character, anything else one U+FFFD for its maximal subpart;
//   - taken: a continuation byte that the lead up to three places before it
//     takes, which it does when the lead's first continuation byte is in
//     its range and the lead has room for this one;
//   - of these, the second byte of a character of four, where its low
//     surrogate is written.
// So a lead's maximal subpart is found from its own byte and the three
// after it, and the bytes it takes by shifting bit masks by one, two and
// three places: no branch, whatever the bytes are. Writes up to 32 units at
// `wide` (kWrite), even where fewer are kept; returns the number kept.
template <bool kWrite>
WEXLOR_AVX2 __attribute__((always_inline)) inline std::size_t Step(const unsigned char* at,
                                                                  std::uint32_t limit,
                                                                  Carry& carry, char16_t* wide,
                                                                  const Tables& tables) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i next2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
  const __m256i next3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
  // Signed, continuation bytes are -128 to -65, leads of two bytes (C0 and
  // C1 among them) -64 to -33, of three -32 to -17, of four (F5 to FF
  // among them) -16 and up. The masks are read by their top bits.
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i pair = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(tables.byte1_high,
                                           _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)),
                       _mm256_shuffle_epi8(tables.byte1_low, _mm256_and_si256(bytes, nibble))),
      _mm256_shuffle_epi8(tables.byte2_high,
                          _mm256_and_si256(_mm256_srli_epi16(next1, 4), nibble)));
  const __m256i lead = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-65)), bytes);
  const __m256i from3 = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-33)), bytes);
  const __m256i from4 = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-17)), bytes);
  const __m256i continuation = _mm256_set1_epi8(-64);
  // The leads that take one, two and three continuation bytes.
  const __m256i take1 = _mm256_and_si256(lead, _mm256_cmpeq_epi8(pair, _mm256_setzero_si256()));
  const __m256i take2 =
      _mm256_and_si256(_mm256_and_si256(take1, from3), _mm256_cmpgt_epi8(continuation, next2));
  const __m256i take3 =
      _mm256_and_si256(_mm256_and_si256(take2, from4), _mm256_cmpgt_epi8(continuation, next3));
  // A whole character: ASCII, or a lead with all its continuation bytes.
  const __m256i whole = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-1)), take3),
      _mm256_or_si256(_mm256_andnot_si256(from3, take1), _mm256_andnot_si256(from4, take2)));
  const std::uint32_t fours = Bits(take3);
  const std::uint64_t taken = carry.taken | std::uint64_t{Bits(take1)} << 1 |
                              std::uint64_t{Bits(take2)} << 2 | std::uint64_t{fours} << 3;
  carry.taken = taken >> 32;
  const std::uint32_t low_surrogates = fours << 1 | carry.low_next;
  carry.low_next = fours >> 31;
  const std::uint32_t starts = ~static_cast<std::uint32_t>(taken) & limit;
  carry.replaced |= (starts & ~Bits(whole)) != 0;
  const std::uint32_t keep = starts | (low_surrogates & limit);
  if constexpr (!kWrite) {
    return static_cast<std::size_t>(__builtin_popcount(keep));
  } else {
    const __m256i bits_0_1 = _mm256_set1_epi8(0x03);
    const __m256i payload = _mm256_set1_epi8(0x3F);
    // Two bytes: 110aaabb 10cccccc is 00000aaa bbcccccc.
    const __m256i low2 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(bytes, bits_0_1), 6),
                                         _mm256_and_si256(next1, payload));
    const __m256i high2 = _mm256_srli_epi16(_mm256_and_si256(bytes, _mm256_set1_epi8(0x1C)), 2);
    // Three: 1110aaaa 10bbbbcc 10dddddd is aaaabbbb ccdddddd. The same low
    // byte, from a second byte's place, is the low surrogate's.
    const __m256i low3 = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(next1, bits_0_1), 6),
                                         _mm256_and_si256(next2, payload));
    const __m256i high3 =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)), 4),
                        _mm256_srli_epi16(_mm256_and_si256(next1, _mm256_set1_epi8(0x3C)), 2));
    const __m256i lead2 = _mm256_andnot_si256(from3, lead);
    __m256i low = _mm256_blendv_epi8(_mm256_blendv_epi8(bytes, low2, lead2), low3, from3);
    __m256i upper =
        _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_setzero_si256(), high2, lead2), high3, from3);
    // Characters of four bytes and U+FFFD, which most steps of text have
    // none of.
    if (((starts & ~Bits(whole)) | fours | low_surrogates) != 0) {
      // Four: 11110ppp 10ppqqqq 10qqrrrr 10rrrrrr, of plane pppp - 1 = uuuu,
      // is the high surrogate 110110uu uuqqqqqq and the low 110111qq rrrrrrrr.
      const __m256i plane = _mm256_sub_epi8(
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(bytes, _mm256_set1_epi8(0x07)), 2),
                          _mm256_and_si256(_mm256_srli_epi16(next1, 4), bits_0_1)),
          _mm256_set1_epi8(1));
      const __m256i low4 = _mm256_or_si256(
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(plane, bits_0_1), 6),
                          _mm256_slli_epi16(_mm256_and_si256(next1, _mm256_set1_epi8(0x0F)), 2)),
          _mm256_and_si256(_mm256_srli_epi16(next2, 4), bits_0_1));
      const __m256i high4 =
          _mm256_or_si256(_mm256_set1_epi8(static_cast<char>(0xD8)),
                          _mm256_and_si256(_mm256_srli_epi16(plane, 2), bits_0_1));
      const __m256i high_low4 =
          _mm256_or_si256(_mm256_set1_epi8(static_cast<char>(0xDC)),
                          _mm256_and_si256(_mm256_srli_epi16(next1, 2), bits_0_1));
      low = _mm256_blendv_epi8(low, low4, from4);
      upper = _mm256_blendv_epi8(upper, high4, from4);
      // What is no whole character is U+FFFD. The low surrogates' places
      // are continuation bytes, none whole, so they come last.
      low = _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(0xFD)), low, whole);
      upper = _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(0xFF)), upper, whole);
      const __m256i low_here = Before<1>(take3, carry.fours);
      low = _mm256_blendv_epi8(low, low3, low_here);
      upper = _mm256_blendv_epi8(upper, high_low4, low_here);
    }
    carry.fours = take3;
    // Within each 128-bit half: bytes 0-7 then 8-15 of that half.
    const __m256i first = _mm256_unpacklo_epi8(low, upper);
    const __m256i second = _mm256_unpackhi_epi8(low, upper);
    std::size_t kept = StoreGroup(_mm256_castsi256_si128(first), keep, wide);
    kept += StoreGroup(_mm256_castsi256_si128(second), keep >> 8, wide + kept);
    kept += StoreGroup(_mm256_extracti128_si256(first, 1), keep >> 16, wide + kept);
    kept += StoreGroup(_mm256_extracti128_si256(second, 1), keep >> 24, wide + kept);
    return kept;
  }
}

inline std::uint32_t Limit(std::size_t left) {
  return left >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << left) - 1;
}

WEXLOR_AVX2 inline std::size_t Utf8Units(const unsigned char* text, std::size_t length,
                                         bool* replaced) {
  const Tables tables;
  Carry carry;
  carry.fours = _mm256_setzero_si256();
  std::size_t units = 0;
  std::size_t i = 0;
  for (; length - i >= kStepReach; i += 32) {
    units += Step<false>(text + i, 0xFFFFFFFFu, carry, nullptr, tables);
  }
  // The rest through a copy with zero bytes behind it, which are ASCII: a
  // character the text cuts off is a maximal subpart there.
  alignas(32) unsigned char rest[kStepReach + 61] = {};
  const std::size_t left = length - i;
  std::memcpy(rest, text + i, left);
  for (std::size_t at = 0; at < left; at += 32) {
    units += Step<false>(rest + at, Limit(left - at), carry, nullptr, tables);
  }
  if (replaced != nullptr) *replaced = carry.replaced;
  return units;
}

WEXLOR_AVX2 inline std::size_t Utf8Convert(const unsigned char* text, std::size_t length,
                                    char16_t* wide, std::size_t room, bool* replaced) {
  // With room for fewer units than bytes, whether they fit is asked first:
  // then the steps below never pass the room.
  if (room < length && Utf8Units(text, length, nullptr) > room) return kNoRoom;
  const Tables tables;
  Carry carry;
  carry.fours = _mm256_setzero_si256();
  std::size_t units = 0;
  std::size_t i = 0;
  // A step writes up to 32 units, kept or not.
  while (length - i >= kStepReach && room - units >= 32) {
    units += Step<true>(text + i, 0xFFFFFFFFu, carry, wide + units, tables);
    i += 32;
  }
  // The rest through copies: fewer bytes than a step reads, or fewer than
  // 32 units to come, which take at most three bytes each, after the three
  // that a character before them may take.
  constexpr std::size_t kRest = 3 * 32 + kStepReach;
  const std::size_t left = length - i;
  if (left > kRest) return kNoRoom;  // not reached: the units fit
  alignas(32) unsigned char rest[kRest + kStepReach + 26] = {};
  alignas(32) char16_t out[kRest + 32];
  std::memcpy(rest, text + i, left);
  std::size_t produced = 0;
  for (std::size_t at = 0; at < left; at += 32) {
    produced += Step<true>(rest + at, Limit(left - at), carry, out + produced, tables);
  }
  if (room - units < produced) return kNoRoom;  // not reached either
  std::memcpy(wide + units, out, produced * sizeof(char16_t));
  if (replaced != nullptr) *replaced = carry.replaced;
  return units + produced;
}
}  // namespace avx2

#endif

}  // namespace encoding
