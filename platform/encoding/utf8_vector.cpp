// Each byte is read with the three after it, 32 or 64 bytes to a step.
// Whether a lead byte's first continuation byte is in its range comes from
// the pair tables of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte"): both nibbles of a byte and the high nibble of the
// byte after it through three 16-entry tables, whose AND is zero for a
// lead byte exactly when the byte after it may follow it. The continuation
// bytes after that first one need only be continuation bytes.
#include "platform/encoding/utf8_vector.h"

#include "platform/encoding/cpu_features.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WEXLOR_UTF8_VECTOR 1
#include <immintrin.h>
#else
#define WEXLOR_UTF8_VECTOR 0
#endif

namespace encoding::utf8_vector {

#if WEXLOR_UTF8_VECTOR

namespace {

// What a pair of bytes (a byte, the one after it) can be wrong by.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead byte not followed by a continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation byte after an ASCII byte
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // beyond U+10FFFF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 and C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

#define WEXLOR_AVX2 __attribute__((target("avx2,popcnt")))

WEXLOR_AVX2 inline __m256i Table(const std::array<std::uint8_t, 16>& entries) {
  __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data()));
  return _mm256_broadcastsi128_si256(half);
}

constexpr std::array<std::uint8_t, 16> kByte1High = {
    // 0_______: ASCII
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    // 10______: a continuation byte
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    // 1100____, 1101____: two-byte leads
    kTooShort | kOverlong2, kTooShort,
    // 1110____: three-byte leads
    kTooShort | kOverlong3 | kSurrogate,
    // 1111____: four-byte leads and bytes that begin nothing
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};

constexpr std::array<std::uint8_t, 16> kByte1Low = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry,                                         // ____0010
    kCarry,                                         // ____0011
    kCarry | kTooLarge,                             // ____0100
    kCarry | kTooLarge | kTooLarge1000,             // ____0101
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};

constexpr std::array<std::uint8_t, 16> kByte2High = {
    // 0_______: ASCII after the byte before
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    // 1000____
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    // 1001____
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    // 101_____
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    // 11______: a lead byte after the byte before
    kTooShort, kTooShort, kTooShort, kTooShort};

// The three pair tables in registers.
struct Tables {
  __m256i byte1_high;
  __m256i byte1_low;
  __m256i byte2_high;
  WEXLOR_AVX2 Tables()
      : byte1_high(Table(kByte1High)), byte1_low(Table(kByte1Low)), byte2_high(Table(kByte2High)) {}
};

// For each 8-bit mask, the pshufb pattern that packs the 16-bit lanes whose
// bits are set to the front.
constexpr std::array<std::array<std::uint8_t, 16>, 256> kPack = [] {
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

WEXLOR_AVX2 std::size_t UnitsAvx2(const unsigned char* text, std::size_t length, bool* replaced) {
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

WEXLOR_AVX2 std::size_t ConvertAvx2(const unsigned char* text, std::size_t length,
                                    char16_t* wide, std::size_t room, bool* replaced) {
  // With room for fewer units than bytes, whether they fit is asked first:
  // then the steps below never pass the room.
  if (room < length && UnitsAvx2(text, length, nullptr) > room) return kNoRoom;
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

// The same steps 64 bytes wide, with AVX-512: the masks live in mask
// registers, where they shift as plain numbers, the units are packed by the
// processor (VBMI2's compression), and the end of the text is read and
// written through masks instead of copies.
#define WEXLOR_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt,bmi")))

struct Tables512 {
  __m512i byte1_high;
  __m512i byte1_low;
  __m512i byte2_high;
  WEXLOR_AVX512 static __m512i Table(const std::array<std::uint8_t, 16>& entries) {
    // The masked forms: g++ 12 warns of the unmasked ones' undefined source.
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
  }
  WEXLOR_AVX512 Tables512()
      : byte1_high(Table(kByte1High)), byte1_low(Table(kByte1Low)), byte2_high(Table(kByte2High)) {}
};

struct Carry512 {
  std::uint64_t taken = 0;     // as in Carry
  std::uint64_t low_next = 0;
  std::uint64_t replaced = 0;  // not 0 when something was
};

constexpr std::size_t kStepReach512 = 67;

// The first `n` of 64 positions.
inline std::uint64_t First(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Ternary logic: bit by bit "c ? b : a", and "a | (b & c)".
constexpr int kSelect = 0xD8;
constexpr int kOrAnd = 0xF8;

// The units at `wide`: the 16-bit lanes (`low`, `upper`) at the 64
// positions `keep` has bits for, packed. With kExact exactly as many are
// written, else up to 64.
template <bool kExact>
WEXLOR_AVX512 __attribute__((always_inline)) inline std::size_t StorePacked512(
    __m512i low, __m512i upper, std::uint64_t keep, char16_t* wide) {
  // Interleaved within each 128-bit lane, then the lanes put in order:
  // positions 0-7, 8-15, ... 56-63 of both halves.
  const __m512i interleaved_low = _mm512_unpacklo_epi8(low, upper);
  const __m512i interleaved_high = _mm512_unpackhi_epi8(low, upper);
  const __m512i first = _mm512_permutex2var_epi64(
      interleaved_low, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), interleaved_high);
  const __m512i second = _mm512_permutex2var_epi64(
      interleaved_low, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), interleaved_high);
  const auto keep_first = static_cast<std::uint32_t>(keep);
  const auto keep_second = static_cast<std::uint32_t>(keep >> 32);
  const auto kept_first = static_cast<std::size_t>(__builtin_popcount(keep_first));
  const auto kept_second = static_cast<std::size_t>(__builtin_popcount(keep_second));
  const __m512i packed_first = _mm512_maskz_compress_epi16(keep_first, first);
  const __m512i packed_second = _mm512_maskz_compress_epi16(keep_second, second);
  if constexpr (kExact) {
    _mm512_mask_storeu_epi16(wide, static_cast<__mmask32>(First(kept_first)), packed_first);
    _mm512_mask_storeu_epi16(wide + kept_first, static_cast<__mmask32>(First(kept_second)),
                             packed_second);
  } else {
    _mm512_storeu_si512(wide, packed_first);
    _mm512_storeu_si512(wide + kept_first, packed_second);
  }
  return kept_first + kept_second;
}

// Step's 64-byte form, at `at` with `left` bytes of text from there on: read
// through masks when that is less than a step reaches. With kExact the
// units are written through a mask, as many as are kept; else up to 64 are
// written.
template <bool kWrite, bool kExact>
WEXLOR_AVX512 __attribute__((always_inline)) inline std::size_t Step512(
    const unsigned char* at, std::size_t left, Carry512& carry, char16_t* wide,
    const Tables512& tables) {
  __m512i bytes;
  __m512i next1;
  __m512i next2;
  if (left >= kStepReach512) {
    bytes = _mm512_loadu_si512(at);
    next1 = _mm512_loadu_si512(at + 1);
    next2 = _mm512_loadu_si512(at + 2);
  } else {
    // Behind the text, zero bytes: ASCII.
    bytes = _mm512_maskz_loadu_epi8(First(left), at);
    next1 = _mm512_maskz_loadu_epi8(left > 1 ? First(left - 1) : 0, at + 1);
    next2 = _mm512_maskz_loadu_epi8(left > 2 ? First(left - 2) : 0, at + 2);
  }
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i pair = _mm512_ternarylogic_epi64(
      _mm512_shuffle_epi8(tables.byte1_high, _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble)),
      _mm512_shuffle_epi8(tables.byte1_low, _mm512_and_si512(bytes, nibble)),
      _mm512_shuffle_epi8(tables.byte2_high, _mm512_and_si512(_mm512_srli_epi16(next1, 4), nibble)),
      0x80);
  const std::uint64_t lead =
      _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(0xC0)));
  const std::uint64_t from3 =
      _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(0xE0)));
  const std::uint64_t from4 =
      _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(static_cast<char>(0xF0)));
  const __m512i continuation = _mm512_set1_epi8(-64);
  const std::uint64_t text = First(left);
  // The units of characters of one, two and three bytes at their leads'
  // places, as in Step; a select takes each shifted byte's bits where the
  // other byte's do not go. The same low byte, from a second byte's place,
  // is a low surrogate's.
  const __m512i payload = _mm512_set1_epi8(0x3F);
  const __m512i low2 =
      _mm512_ternarylogic_epi64(_mm512_slli_epi16(bytes, 6), next1, payload, kSelect);
  const __m512i high2 = _mm512_and_si512(_mm512_srli_epi16(bytes, 2), _mm512_set1_epi8(0x07));
  const __m512i low3 =
      _mm512_ternarylogic_epi64(_mm512_slli_epi16(next1, 6), next2, payload, kSelect);
  const __m512i high3 = _mm512_ternarylogic_epi64(_mm512_slli_epi16(bytes, 4),
                                                  _mm512_srli_epi16(next1, 2), nibble, kSelect);
  // Most steps of text hold nothing but whole characters of one to three
  // bytes: no lead of four, every lead's first continuation byte in its
  // range, and the bytes the step before took together with those its own
  // leads take (one after each, two after each of three) exactly its
  // continuation bytes. Then each byte that is no continuation byte is a
  // whole character, and none of the masks below is needed.
  if (kWrite && from4 == 0) {
    const std::uint64_t continuations = _mm512_cmplt_epi8_mask(bytes, continuation);
    const std::uint64_t out_of_range = _mm512_mask_test_epi8_mask(lead, pair, pair);
    const std::uint64_t short3 = _mm512_mask_cmpge_epi8_mask(from3, next2, continuation);
    const std::uint64_t taken = carry.taken | lead << 1 | from3 << 2;
    if ((out_of_range | short3 | (taken ^ continuations) | carry.low_next) == 0) {
      carry.taken = lead >> 63 | from3 >> 62;
      const std::uint64_t two = lead & ~from3;
      const __m512i low = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(bytes, two, low2), from3, low3);
      const __m512i upper =
          _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(two, high2), from3, high3);
      return StorePacked512<kExact>(low, upper, ~continuations & text, wide);
    }
  }
  // Only a character of four bytes reads this far.
  __m512i next3;
  if (left >= kStepReach512) {
    next3 = _mm512_loadu_si512(at + 3);
  } else {
    next3 = _mm512_maskz_loadu_epi8(left > 3 ? First(left - 3) : 0, at + 3);
  }
  const std::uint64_t take1 = _mm512_mask_testn_epi8_mask(lead, pair, pair);
  const std::uint64_t take2 = _mm512_mask_cmplt_epi8_mask(take1 & from3, next2, continuation);
  const std::uint64_t take3 = _mm512_mask_cmplt_epi8_mask(take2 & from4, next3, continuation);
  const std::uint64_t ascii = ~static_cast<std::uint64_t>(_mm512_movepi8_mask(bytes));
  const std::uint64_t whole = ascii | take3 | (take1 & ~from3) | (take2 & ~from4);
  const std::uint64_t taken = carry.taken | take1 << 1 | take2 << 2 | take3 << 3;
  carry.taken = take1 >> 63 | take2 >> 62 | take3 >> 61;
  const std::uint64_t low_surrogates = take3 << 1 | carry.low_next;
  carry.low_next = take3 >> 63;
  const std::uint64_t starts = ~taken & text;
  carry.replaced |= starts & ~whole;
  const std::uint64_t keep = starts | (low_surrogates & text);
  if constexpr (!kWrite) {
    return static_cast<std::size_t>(__builtin_popcountll(keep));
  } else {
    // Leads of four bytes, and leads without their continuation bytes, are
    // written over below; a step with neither keeps none of them.
    const std::uint64_t two = lead & ~from3;
    __m512i low = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(bytes, two, low2), from3, low3);
    __m512i upper = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(two, high2), from3, high3);
    // Characters of four bytes and U+FFFD, which most steps of text that
    // come here have few of.
    const std::uint64_t four = from4 & whole;
    if (((starts & ~whole) | four | low_surrogates) != 0) {
      const __m512i bits_0_1 = _mm512_set1_epi8(0x03);
      const __m512i plane = _mm512_sub_epi8(
          _mm512_ternarylogic_epi64(_mm512_slli_epi16(bytes, 2), _mm512_srli_epi16(next1, 4),
                                    bits_0_1, kSelect),
          _mm512_set1_epi8(1));
      const __m512i low4 = _mm512_ternarylogic_epi64(
          _mm512_slli_epi16(plane, 6),
          _mm512_ternarylogic_epi64(_mm512_slli_epi16(next1, 2), _mm512_srli_epi16(next2, 4),
                                    bits_0_1, kSelect),
          payload, kSelect);
      const __m512i high4 = _mm512_ternarylogic_epi64(_mm512_set1_epi8(static_cast<char>(0xD8)),
                                                      _mm512_srli_epi16(plane, 2), bits_0_1,
                                                      kOrAnd);
      const __m512i high_low4 = _mm512_ternarylogic_epi64(
          _mm512_set1_epi8(static_cast<char>(0xDC)), _mm512_srli_epi16(next1, 2), bits_0_1,
          kOrAnd);
      // A low surrogate's place is no whole character; what is neither is
      // U+FFFD.
      const std::uint64_t bad = ~whole & ~low_surrogates;
      low = _mm512_mask_mov_epi8(low, low_surrogates, low3);
      low = _mm512_mask_mov_epi8(low, four, low4);
      low = _mm512_mask_mov_epi8(low, bad, _mm512_set1_epi8(static_cast<char>(0xFD)));
      upper = _mm512_mask_mov_epi8(upper, four, high4);
      upper = _mm512_mask_mov_epi8(upper, low_surrogates, high_low4);
      upper = _mm512_mask_mov_epi8(upper, bad, _mm512_set1_epi8(static_cast<char>(0xFF)));
    }
    return StorePacked512<kExact>(low, upper, keep, wide);
  }
}

WEXLOR_AVX512 std::size_t UnitsAvx512(const unsigned char* text, std::size_t length,
                                      bool* replaced) {
  const Tables512 tables;
  Carry512 carry;
  std::size_t units = 0;
  for (std::size_t i = 0; i < length; i += 64) {
    units += Step512<false, false>(text + i, length - i, carry, nullptr, tables);
  }
  if (replaced != nullptr) *replaced = carry.replaced != 0;
  return units;
}

WEXLOR_AVX512 std::size_t ConvertAvx512(const unsigned char* text, std::size_t length,
                                        char16_t* wide, std::size_t room, bool* replaced) {
  if (room < length && UnitsAvx512(text, length, nullptr) > room) return kNoRoom;
  const Tables512 tables;
  Carry512 carry;
  std::size_t units = 0;
  std::size_t i = 0;
  if (room >= length) {
    // The units so far are no more than the bytes so far: the 64 units a
    // step writes fit while it has a step's reach of bytes to read.
    for (; length - i >= kStepReach512; i += 64) {
      units += Step512<true, false>(text + i, length - i, carry, wide + units, tables);
    }
  } else {
    for (; length - i >= kStepReach512 && room - units >= 64; i += 64) {
      units += Step512<true, false>(text + i, length - i, carry, wide + units, tables);
    }
  }
  // The units fit; where 64 more might not, they are written exactly.
  for (; i < length; i += 64) {
    units += room - units >= 64
                 ? Step512<true, false>(text + i, length - i, carry, wide + units, tables)
                 : Step512<true, true>(text + i, length - i, carry, wide + units, tables);
  }
  if (replaced != nullptr) *replaced = carry.replaced != 0;
  return units;
}

}  // namespace

bool Runs(Steps steps) { return steps == Steps::kAvx512 ? HasAvx512Compress() : HasAvx2(); }

bool Available() { return Runs(Steps::kAvx2); }

Steps Widest() { return Runs(Steps::kAvx512) ? Steps::kAvx512 : Steps::kAvx2; }

std::size_t Units(Steps steps, const unsigned char* text, std::size_t length, bool* replaced) {
  return steps == Steps::kAvx512 ? UnitsAvx512(text, length, replaced)
                                 : UnitsAvx2(text, length, replaced);
}

std::size_t Convert(Steps steps, const unsigned char* text, std::size_t length, char16_t* wide,
                    std::size_t room, bool* replaced) {
  return steps == Steps::kAvx512 ? ConvertAvx512(text, length, wide, room, replaced)
                                 : ConvertAvx2(text, length, wide, room, replaced);
}

#else

bool Runs(Steps) { return false; }

bool Available() { return false; }

Steps Widest() { return Steps::kAvx2; }

std::size_t Units(Steps, const unsigned char*, std::size_t, bool*) { return 0; }

std::size_t Convert(Steps, const unsigned char*, std::size_t, char16_t*, std::size_t, bool*) {
  return kNoRoom;
}

#endif

}  // namespace encoding::utf8_vector
