// The check follows the method of Keiser and Lemire ("Validating UTF-8 in
// less than one instruction per byte"): each byte is classified by its own
// high nibble and both nibbles of the byte before it through three 16-entry
// tables, whose AND is non-zero exactly where a two-byte pattern is
// ill-formed; the third and fourth bytes of long sequences are checked by
// looking two and three bytes back.
#include "platform/posix/utf8_vector.h"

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

  // 32 ASCII bytes are well-formed on their own; only a character that the
  // bytes before them left unfinished can be wrong.
  WEXLOR_AVX2 void AddAscii(__m256i input) {
    const __m256i unfinished = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
        static_cast<char>(0xC0 - 1));
    error = _mm256_or_si256(error, _mm256_subs_epu8(previous, unfinished));
    previous = input;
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
  for (; length - i >= 32; i += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    if (_mm256_movemask_epi8(input) == 0) {
      checker.AddAscii(input);
      units += 32;
      continue;
    }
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

// One character of well-formed text at text[0]; the bytes it took.
inline std::size_t DecodeOne(const unsigned char* text, char16_t* wide, std::size_t* units) {
  const unsigned char lead = text[0];
  if (lead < 0x80) {
    wide[(*units)++] = lead;
    return 1;
  }
  if (lead < 0xE0) {
    wide[(*units)++] = static_cast<char16_t>((lead & 0x1F) << 6 | (text[1] & 0x3F));
    return 2;
  }
  if (lead < 0xF0) {
    wide[(*units)++] =
        static_cast<char16_t>((lead & 0x0F) << 12 | (text[1] & 0x3F) << 6 | (text[2] & 0x3F));
    return 3;
  }
  const char32_t c = (char32_t{lead} & 0x07) << 18 | (char32_t{text[1]} & 0x3F) << 12 |
                     (char32_t{text[2]} & 0x3F) << 6 | (text[3] & 0x3F);
  wide[(*units)++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
  wide[(*units)++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  return 4;
}

// Where the characters of 64 bytes begin, by length.
struct Kinds {
  std::uint64_t high;    // bytes 80 and up
  std::uint64_t starts;  // bytes that begin a character
  std::uint64_t twos;    // leads of two bytes
  std::uint64_t threes;  // leads of three bytes
  std::uint64_t fours;   // leads of four bytes
};

WEXLOR_AVX2 inline std::uint64_t Mask64(__m256i first, __m256i second) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(first)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(second))} << 32;
}

WEXLOR_AVX2 inline __m256i Above(__m256i bytes, char value) {
  return _mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(value));
}

WEXLOR_AVX2 inline Kinds KindsOf(const unsigned char* text) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
  // Signed, continuation bytes are -128 to -65, two-byte leads -62 to -33,
  // three-byte leads -32 to -17, four-byte leads -16 to -12.
  Kinds kinds;
  kinds.high = Mask64(first, second);
  const std::uint64_t from_two = Mask64(Above(first, -65), Above(second, -65)) & kinds.high;
  const std::uint64_t from_three = Mask64(Above(first, -33), Above(second, -33)) & kinds.high;
  kinds.fours = Mask64(Above(first, -17), Above(second, -17)) & kinds.high;
  kinds.starts = ~kinds.high | from_two;
  kinds.twos = from_two & ~from_three;
  kinds.threes = from_three & ~kinds.fours;
  return kinds;
}

// Converts the characters of one to three bytes that begin in the first
// `take` of the sixteen bytes at `text`, which end there too; `keep` marks
// where they begin. Writes 16 units' worth at `wide`.
WEXLOR_AVX2 inline std::size_t DecodeWindow(const unsigned char* text, unsigned keep,
                                            char16_t* wide) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i negative = _mm_cmplt_epi8(bytes, zero);
  const __m128i from_three = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-33)), negative);
  const __m128i lead2 = _mm_andnot_si128(
      from_three, _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-65)), negative));
  const __m128i lead3 = from_three;  // no four-byte lead among the characters taken
  const __m128i next1 = _mm_srli_si128(bytes, 1);
  const __m128i next2 = _mm_srli_si128(bytes, 2);
  const __m128i bits_0_1 = _mm_set1_epi8(0x03);
  const __m128i payload = _mm_set1_epi8(0x3F);
  // Two bytes: 110aaabb 10cccccc is 00000aaa bbcccccc.
  const __m128i low2 =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, bits_0_1), 6), _mm_and_si128(next1, payload));
  const __m128i high2 = _mm_srli_epi16(_mm_and_si128(bytes, _mm_set1_epi8(0x1C)), 2);
  // Three: 1110aaaa 10bbbbcc 10dddddd is aaaabbbb ccdddddd.
  const __m128i low3 =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(next1, bits_0_1), 6), _mm_and_si128(next2, payload));
  const __m128i high3 =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi8(0x0F)), 4),
                   _mm_srli_epi16(_mm_and_si128(next1, _mm_set1_epi8(0x3C)), 2));
  const __m128i low = _mm_blendv_epi8(_mm_blendv_epi8(bytes, low2, lead2), low3, lead3);
  const __m128i high = _mm_or_si128(_mm_and_si128(high2, lead2), _mm_and_si128(high3, lead3));
  StorePacked(_mm_unpacklo_epi8(low, high), keep & 0xFF, wide);
  const auto first = static_cast<std::size_t>(__builtin_popcount(keep & 0xFF));
  StorePacked(_mm_unpackhi_epi8(low, high), keep >> 8, wide + first);
  return first + static_cast<std::size_t>(__builtin_popcount(keep >> 8));
}

WEXLOR_AVX2 void DecodeWellFormedAvx2(const unsigned char* text, std::size_t length,
                                      char16_t* wide, std::size_t units_total) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  std::size_t units = 0;
  // 64 bytes are classified at once; windows of sixteen bytes then step
  // through them as far as their characters reach. Where each window
  // begins follows from the masks alone, not from the bytes it loads. Each
  // window writes sixteen units, so 64 units of room keep all in bounds.
  while (length - i >= 64 && units_total - units >= 64) {
    const Kinds kinds = KindsOf(text + i);
    if (kinds.high == 0) {
      for (int part = 0; part < 2; ++part) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i lanes = _mm256_permute4x64_epi64(bytes, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + units), _mm256_unpacklo_epi8(lanes, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + units + 16),
                            _mm256_unpackhi_epi8(lanes, zero));
        i += 32;
        units += 32;
      }
      continue;
    }
    unsigned at = 0;
    while (at < 48) {
      // A window stops before a character that does not end inside it, and
      // before one of four bytes.
      const unsigned stop = static_cast<unsigned>(
          ((kinds.fours >> at) & 0xFFFF) | ((kinds.twos >> at) & 0x8000) |
          ((kinds.threes >> at) & 0xC000) | 0x10000);
      const auto take = static_cast<unsigned>(__builtin_ctz(stop));
      if (take == 0) break;
      const auto keep = static_cast<unsigned>((kinds.starts >> at) & ((1u << take) - 1));
      units += DecodeWindow(text + i + at, keep, wide + units);
      at += take;
    }
    i += at;
    if (at < 48) i += DecodeOne(text + i, wide, &units);  // four bytes
  }
  while (i < length) i += DecodeOne(text + i, wide, &units);
}

}  // namespace

bool Available() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return available;
}

std::size_t WellFormedUnits(const unsigned char* text, std::size_t length) {
  return WellFormedUnitsAvx2(text, length);
}

void DecodeWellFormed(const unsigned char* text, std::size_t length, char16_t* wide,
                      std::size_t units) {
  DecodeWellFormedAvx2(text, length, wide, units);
}

#else

bool Available() { return false; }

std::size_t WellFormedUnits(const unsigned char*, std::size_t) { return kIllFormed; }

void DecodeWellFormed(const unsigned char*, std::size_t, char16_t*, std::size_t) {}

#endif

}  // namespace posix::utf8_vector
