// The check follows the method of Keiser and Lemire ("Validating UTF-8 in
// less than one instruction per byte"): each byte is classified by its own
// high nibble and both nibbles of the byte before it through three 16-entry
// tables, whose AND is non-zero exactly where a two-byte pattern is
// ill-formed; the third and fourth bytes of long sequences are checked by
// looking two and three bytes back.
#include "platform/posix/code_pages/utf8_vector.h"

#include "platform/posix/code_pages/cpu_features.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WEXLOR_UTF8_VECTOR 1
#include <immintrin.h>
#else
#define WEXLOR_UTF8_VECTOR 0
#endif

namespace posix::utf8_vector {

#if WEXLOR_UTF8_VECTOR

namespace {

// What a pair of bytes (the one before, the one at hand) can be wrong by.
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

// The 32 bytes before `input`'s, shifted in by N: byte i is the one N
// places before byte i of `input`, reaching into `previous`.
template <int N>
WEXLOR_AVX2 inline __m256i Before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

struct Checker {
  __m256i byte1_high;
  __m256i byte1_low;
  __m256i byte2_high;
  __m256i nibble;
  __m256i error;
  __m256i previous;

  WEXLOR_AVX2 void Start() {
    byte1_high = Table(kByte1High);
    byte1_low = Table(kByte1Low);
    byte2_high = Table(kByte2High);
    nibble = _mm256_set1_epi8(0x0F);
    error = _mm256_setzero_si256();
    previous = _mm256_setzero_si256();
  }

  WEXLOR_AVX2 void Add(__m256i input) {
    const __m256i before1 = Before<1>(input, previous);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(before1, 4), nibble);
    const __m256i low1 = _mm256_and_si256(before1, nibble);
    const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte1_high, high1),
                         _mm256_shuffle_epi8(byte1_low, low1)),
        _mm256_shuffle_epi8(byte2_high, high2));
    // The third byte of a sequence of three or four, and the fourth of four,
    // must be continuation bytes: the pair tables above see them as two
    // continuations in a row, so the expected flag is toggled off here.
    const __m256i third = _mm256_subs_epu8(Before<2>(input, previous), _mm256_set1_epi8(0x60));
    const __m256i fourth = _mm256_subs_epu8(Before<3>(input, previous), _mm256_set1_epi8(0x70));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    previous = input;
  }

  // Whether the bytes so far are well-formed, ending at a character's end:
  // a sequence the text cuts off is followed by zero bytes, which it finds
  // wrong.
  WEXLOR_AVX2 bool WellFormed() {
    Add(_mm256_setzero_si256());
    return _mm256_testz_si256(error, error) != 0;
  }
};

// UTF-16 code units of the well-formed bytes in `mask` positions of
// `input`: one for each byte that is no continuation byte, and one more for
// each lead of four bytes.
WEXLOR_AVX2 inline std::size_t Units(__m256i input, std::uint32_t mask) {
  const auto starts = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi8(input, _mm256_set1_epi8(-65))));
  const auto fours = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpgt_epi8(input, _mm256_set1_epi8(-17))) &
      _mm256_movemask_epi8(input));
  return static_cast<std::size_t>(__builtin_popcount(starts & mask) +
                                  __builtin_popcount(fours & mask));
}

WEXLOR_AVX2 std::size_t WellFormedUnitsAvx2(const unsigned char* text, std::size_t length) {
  Checker checker;
  checker.Start();
  std::size_t units = 0;
  std::size_t i = 0;
  // No branch for steps of ASCII: in text that mixes in other characters
  // it would be mispredicted about as often as not.
  for (; length - i >= 32; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    checker.Add(input);
    units += Units(input, 0xFFFFFFFFu);
  }
  if (i < length) {
    alignas(32) unsigned char last[32] = {};
    std::memcpy(last, text + i, length - i);
    const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    checker.Add(input);
    units += Units(input, (std::uint32_t{1} << (length - i)) - 1);
  }
  return checker.WellFormed() ? units : kIllFormed;
}

inline bool Continues(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The steps before the one at `failed` are well-formed but for, at most,
// a character that the failing step cuts off: the stretch ends at the
// start of the step before it, moved back to where a character begins.
// `units`: those of the steps wholly before that one.
inline std::size_t CutBefore(const unsigned char* text, std::size_t failed, std::size_t units,
                             std::size_t* units_out) {
  if (failed < 32) {
    *units_out = 0;
    return 0;
  }
  std::size_t end = failed - 32;
  // At most three continuation bytes lead back to the character's start,
  // which the steps before counted.
  for (int back = 0; back < 3 && end > 0 && Continues(text[end]); ++back) --end;
  if (Continues(text[end])) {
    *units_out = 0;
    return 0;
  }
  if (end < failed - 32) units -= 1 + (text[end] >= 0xF0 ? 1 : 0);
  *units_out = units;
  return end;
}

WEXLOR_AVX2 std::size_t WellFormedPrefixAvx2(const unsigned char* text, std::size_t length,
                                             std::size_t* units_out) {
  Checker checker;
  checker.Start();
  // The units of the steps before the last one, and of the last one.
  std::size_t before = 0;
  std::size_t last = 0;
  std::size_t i = 0;
  for (; length - i >= 32; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    checker.Add(input);
    if (!_mm256_testz_si256(checker.error, checker.error)) {
      return CutBefore(text, i, before, units_out);
    }
    before += last;
    last = Units(input, 0xFFFFFFFFu);
  }
  if (i < length) {
    alignas(32) unsigned char rest[32] = {};
    std::memcpy(rest, text + i, length - i);
    const __m256i input = _mm256_load_si256(reinterpret_cast<const __m256i*>(rest));
    checker.Add(input);
    if (!_mm256_testz_si256(checker.error, checker.error)) {
      return CutBefore(text, i, before, units_out);
    }
    before += last;
    last = Units(input, (std::uint32_t{1} << (length - i)) - 1);
    i += 32;
  }
  // A character the text cuts off at its very end.
  if (!checker.WellFormed()) return CutBefore(text, i, before, units_out);
  *units_out = before + last;
  return length;
}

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

// Bytes needed at `text` by one step: 32, and the two after them that a
// character beginning in the last byte can reach.
constexpr std::size_t kStepReach = 34;

// One step of 32 bytes of well-formed text. Every character that begins in
// them is converted, also one that runs on past them; continuation bytes
// at the front belong to a character the step before converted. A
// character of four bytes is two units: the high surrogate from its first
// byte's place, the low one from its second's, so a character whose first
// byte ends a step has its low surrogate from the next (`after_four`: the
// byte before the step is such a first byte). Returns the units kept.
// Writes up to 32 units at `wide`, even where fewer are kept.
WEXLOR_AVX2 __attribute__((always_inline)) inline std::size_t DecodeStep(const unsigned char* text,
                                                                        char16_t* wide,
                                                                        bool after_four) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i next1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 1));
  const __m256i next2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2));
  // Signed, continuation bytes are -128 to -65, leads of two bytes -64 to
  // -33, of three -32 to -17, of four -16 and up. The blends look at the
  // top bit of each byte of these.
  const __m256i from_two = _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-65));
  const __m256i lead3 = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-33)), bytes);
  const __m256i lead2 = _mm256_andnot_si256(lead3, _mm256_and_si256(from_two, bytes));
  const __m256i lead4 = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-17)), bytes);
  // The second byte of a character of four: the byte before it leads one.
  const __m256i after4 = Before<1>(
      lead4, _mm256_set_epi8(after_four ? -1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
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
  __m256i low = _mm256_blendv_epi8(_mm256_blendv_epi8(bytes, low2, lead2), low3, lead3);
  low = _mm256_blendv_epi8(_mm256_blendv_epi8(low, low4, lead4), low3, after4);
  __m256i upper =
      _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_setzero_si256(), high2, lead2), high3, lead3);
  upper = _mm256_blendv_epi8(_mm256_blendv_epi8(upper, high4, lead4), high_low4, after4);
  // Within each 128-bit half: bytes 0-7 then 8-15 of that half.
  const __m256i first = _mm256_unpacklo_epi8(low, upper);
  const __m256i second = _mm256_unpackhi_epi8(low, upper);
  const std::uint32_t starts =
      ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(from_two, bytes))) |
      static_cast<std::uint32_t>(_mm256_movemask_epi8(after4));
  std::size_t kept = StoreGroup(_mm256_castsi256_si128(first), starts, wide);
  kept += StoreGroup(_mm256_castsi256_si128(second), starts >> 8, wide + kept);
  kept += StoreGroup(_mm256_extracti128_si256(first, 1), starts >> 16, wide + kept);
  kept += StoreGroup(_mm256_extracti128_si256(second, 1), starts >> 24, wide + kept);
  return kept;
}

WEXLOR_AVX2 void DecodeWellFormedAvx2(const unsigned char* text, std::size_t length,
                                      char16_t* wide, std::size_t units_total) {
  // Steps of 32 bytes at fixed places: a step needs nothing of the one
  // before it but the rule that leading continuation bytes are skipped and
  // whether the byte before it leads a character of four, so no step waits
  // for another. A step writes up to 32 units, kept or not, so the steps
  // stop where that could pass the end of `wide`.
  std::size_t i = 0;
  std::size_t units = 0;
  if (units_total == length) {
    // As many units as bytes: all of it is ASCII.
    for (; length - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + i), _mm256_cvtepu8_epi16(bytes));
    }
    for (; i < length; ++i) wide[i] = text[i];
    return;
  }
  while (length - i >= kStepReach && units_total - units >= 32) {
    units += DecodeStep(text + i, wide + units, i > 0 && text[i - 1] >= 0xF0);
    i += 32;
  }
  if (i >= length) return;
  const bool after_four = i > 0 && text[i - 1] >= 0xF0;
  // The rest through a copy with room behind it: zero bytes after the text
  // are ASCII and give units that are not kept. It is less than a step's
  // reach, or gives fewer than 32 units, at most three bytes each.
  constexpr std::size_t kRest = 3 * 32 + kStepReach;
  alignas(32) unsigned char rest[kRest + kStepReach] = {};
  alignas(32) char16_t out[kRest + 32];
  const std::size_t left = std::min(length - i, kRest);
  std::memcpy(rest, text + i, left);
  std::size_t produced = 0;
  for (std::size_t at = 0; at < left; at += 32) {
    produced += DecodeStep(rest + at, out + produced, at > 0 ? rest[at - 1] >= 0xF0 : after_four);
  }
  std::memcpy(wide + units, out, (units_total - units) * sizeof(char16_t));
}
}  // namespace

bool Available() {
  return HasAvx2();
}

std::size_t WellFormedUnits(const unsigned char* text, std::size_t length) {
  return WellFormedUnitsAvx2(text, length);
}

std::size_t WellFormedPrefix(const unsigned char* text, std::size_t length, std::size_t* units) {
  return WellFormedPrefixAvx2(text, length, units);
}

void DecodeWellFormed(const unsigned char* text, std::size_t length, char16_t* wide,
                      std::size_t units) {
  DecodeWellFormedAvx2(text, length, wide, units);
}

#else

bool Available() { return false; }

std::size_t WellFormedUnits(const unsigned char*, std::size_t) { return kIllFormed; }

std::size_t WellFormedPrefix(const unsigned char*, std::size_t, std::size_t* units) {
  *units = 0;
  return 0;
}

void DecodeWellFormed(const unsigned char*, std::size_t, char16_t*, std::size_t) {}

#endif

}  // namespace posix::utf8_vector
