// The kernels in NEON, which every arm64 processor has: the ASCII runs, the
// double-byte windows' byte ranges and pair indexes, and UTF-8, 16 bytes a
// step. UTF-8 takes the shape of the AVX2 steps (vector_sse2_avx2.h) with
// the same pair tables: every byte read with the three after it, no branch
// on what the bytes are, one U+FFFD per maximal subpart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encoding/vector_baseline.h"
#include "platform/encoding/vector_sse2_avx2.h"
#include "platform/encoding/vector_ways.h"

#if WEXLOR_NEON
#include <arm_neon.h>

namespace encoding {

struct NeonKernels : BaselineKernels {
  static std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
    std::size_t done = 0;
    while (length - done >= 16) {
      const uint8x16_t bytes = vld1q_u8(text + done);
      // A block with a byte beyond ASCII is left to the words below, which
      // find where in it the run ends.
      if (vmaxvq_u8(bytes) >= 0x80) break;
      const uint16x8_t low = vmovl_u8(vget_low_u8(bytes));
      const uint16x8_t high = vmovl_high_u8(bytes);
      std::memcpy(wide + done, &low, sizeof low);
      std::memcpy(wide + done + 8, &high, sizeof high);
      done += 16;
    }
    return done + PortableKernels::WidenAscii(text + done, length - done, wide + done);
  }

  static std::size_t CountAscii(const unsigned char* text, std::size_t length) {
    std::size_t done = 0;
    while (length - done >= 16 && vmaxvq_u8(vld1q_u8(text + done)) < 0x80) done += 16;
    return done + PortableKernels::CountAscii(text + done, length - done);
  }

  static std::uint64_t BitsInRanges(const unsigned char* window, const ByteRanges& ranges,
                                    std::uint64_t* high) {
    const uint8x16_t first0 = vdupq_n_u8(ranges.first[0]);
    const uint8x16_t first1 = vdupq_n_u8(ranges.first[1]);
    const uint8x16_t span0 = vdupq_n_u8(ranges.span[0]);
    const uint8x16_t span1 = vdupq_n_u8(ranges.span[1]);
    // Lane k stands for bit k % 8 of its half's byte: 00000001 for lanes 0
    // and 8, 00000010 for 1 and 9, ... 10000000 for 7 and 15.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t top = vdupq_n_u8(0x80);
    uint8x16_t inside[4];
    uint8x16_t above[4];
    for (int part = 0; part < 4; ++part) {
      const uint8x16_t bytes = vld1q_u8(window + 16 * part);
      inside[part] = vandq_u8(vorrq_u8(vcleq_u8(vsubq_u8(bytes, first0), span0),
                                       vcleq_u8(vsubq_u8(bytes, first1), span1)),
                              weights);
      above[part] = vandq_u8(vtstq_u8(bytes, top), weights);
    }
    // Pairwise sums of the weighted lanes: eight lanes become one byte.
    auto to_bits = [](const uint8x16_t* lanes) {
      uint8x16_t sum = vpaddq_u8(vpaddq_u8(lanes[0], lanes[1]), vpaddq_u8(lanes[2], lanes[3]));
      sum = vpaddq_u8(sum, sum);
      return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    };
    *high = to_bits(above);
    return to_bits(inside);
  }

  static void PairIndexes(const unsigned char* window, std::uint16_t* index) {
    for (std::size_t part = 0; part < kWindow / 16; ++part) {
      const uint8x16_t first = vld1q_u8(window + 16 * part);
      const uint8x16_t next = vld1q_u8(window + 16 * part + 1);
      // Each unit's low byte is the next byte, its high byte the first.
      vst1q_u8(reinterpret_cast<std::uint8_t*>(index + 16 * part), vzip1q_u8(next, first));
      vst1q_u8(reinterpret_cast<std::uint8_t*>(index + 16 * part + 8), vzip2q_u8(next, first));
    }
  }
};

namespace neon {

using namespace utf8_tables;

// Bit k for lane k of a mask of 16 lanes, each all ones or none.
inline std::uint32_t Bits(uint8x16_t mask) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighted = vandq_u8(mask, weights);
  return std::uint32_t{vaddv_u8(vget_low_u8(weighted))} |
         std::uint32_t{vaddv_u8(vget_high_u8(weighted))} << 8;
}

inline uint8x16_t Continues(uint8x16_t bytes) {
  return vceqq_u8(vandq_u8(bytes, vdupq_n_u8(0xC0)), vdupq_n_u8(0x80));
}

// The three pair tables in registers.
struct Tables {
  uint8x16_t byte1_high = vld1q_u8(kByte1High.data());
  uint8x16_t byte1_low = vld1q_u8(kByte1Low.data());
  uint8x16_t byte2_high = vld1q_u8(kByte2High.data());
};

// Row m, for each 8-bit mask m, is the table lookup that packs the 16-bit
// lanes whose bits m has set to the front, and zeros behind them (an index
// beyond the register).
inline constexpr std::array<std::array<std::uint8_t, 16>, 256> kPack = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask & (1 << lane)) == 0) continue;
      table[mask][out++] = static_cast<std::uint8_t>(2 * lane);
      table[mask][out++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (out < 16) table[mask][out++] = 0xFF;
  }
  return table;
}();

// Stores the lanes `mask` keeps at `wide`; the number kept.
inline std::size_t StoreGroup(uint8x16_t lanes, unsigned mask, char16_t* wide) {
  const uint8x16_t packed = vqtbl1q_u8(lanes, vld1q_u8(kPack[mask & 0xFF].data()));
  vst1q_u8(reinterpret_cast<std::uint8_t*>(wide), packed);
  return static_cast<std::size_t>(__builtin_popcount(mask & 0xFF));
}

// Bytes a step reads at its place: its 16, and the three after them that
// a character beginning in its last byte reaches.
constexpr std::size_t kStepReach = 19;

// What one step leaves the next (as in the AVX2 steps).
struct Carry {
  std::uint32_t taken = 0;     // bits 0-2: the next step's first bytes, taken already
  std::uint32_t low_next = 0;  // bit 0: the next step's first byte is the second byte
                               // of a character of four, where its low surrogate goes
  uint8x16_t fours = vdupq_n_u8(0);  // where this step's characters of four bytes begin
  bool replaced = false;
};

// One step of 16 bytes at `at`, which has kStepReach bytes to read; only
// the positions `limit` has bits for are text. Each byte starts a unit
// (ASCII, a lead, a byte that continues nothing), is taken by the lead up
// to three places before it, or is the second byte of a character of four,
// where its low surrogate goes. Writes up to 16 units at `wide` (kWrite),
// even where fewer are kept; returns the number kept.
template <bool kWrite>
inline std::size_t Step(const unsigned char* at, std::uint32_t limit, Carry& carry,
                        char16_t* wide, const Tables& tables) {
  const uint8x16_t bytes = vld1q_u8(at);
  const uint8x16_t next1 = vld1q_u8(at + 1);
  const uint8x16_t next2 = vld1q_u8(at + 2);
  const uint8x16_t next3 = vld1q_u8(at + 3);
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  const uint8x16_t pair =
      vandq_u8(vandq_u8(vqtbl1q_u8(tables.byte1_high, vshrq_n_u8(bytes, 4)),
                        vqtbl1q_u8(tables.byte1_low, vandq_u8(bytes, nibble))),
               vqtbl1q_u8(tables.byte2_high, vshrq_n_u8(next1, 4)));
  const uint8x16_t lead = vcgeq_u8(bytes, vdupq_n_u8(0xC0));
  const uint8x16_t from3 = vcgeq_u8(bytes, vdupq_n_u8(0xE0));
  const uint8x16_t from4 = vcgeq_u8(bytes, vdupq_n_u8(0xF0));
  // The leads that take one, two and three continuation bytes.
  const uint8x16_t take1 = vandq_u8(lead, vceqq_u8(pair, vdupq_n_u8(0)));
  const uint8x16_t take2 = vandq_u8(vandq_u8(take1, from3), Continues(next2));
  const uint8x16_t take3 = vandq_u8(vandq_u8(take2, from4), Continues(next3));
  // A whole character: ASCII, or a lead with all its continuation bytes.
  const uint8x16_t whole =
      vorrq_u8(vorrq_u8(vcltq_u8(bytes, vdupq_n_u8(0x80)), take3),
               vorrq_u8(vbicq_u8(take1, from3), vbicq_u8(take2, from4)));
  const std::uint32_t fours = Bits(take3);
  const std::uint32_t taken = carry.taken | Bits(take1) << 1 | Bits(take2) << 2 | fours << 3;
  carry.taken = taken >> 16;
  const std::uint32_t low_surrogates = fours << 1 | carry.low_next;
  carry.low_next = fours >> 15;
  const std::uint32_t starts = ~taken & limit;
  const std::uint32_t broken = starts & ~Bits(whole);
  carry.replaced |= broken != 0;
  const std::uint32_t keep = starts | (low_surrogates & limit);
  if constexpr (!kWrite) {
    carry.fours = take3;
    return static_cast<std::size_t>(__builtin_popcount(keep));
  } else {
    const uint8x16_t bits_0_1 = vdupq_n_u8(0x03);
    const uint8x16_t payload = vdupq_n_u8(0x3F);
    // Two bytes: 110aaabb 10cccccc is 00000aaa bbcccccc.
    const uint8x16_t low2 =
        vorrq_u8(vshlq_n_u8(vandq_u8(bytes, bits_0_1), 6), vandq_u8(next1, payload));
    const uint8x16_t high2 = vshrq_n_u8(vandq_u8(bytes, vdupq_n_u8(0x1C)), 2);
    // Three: 1110aaaa 10bbbbcc 10dddddd is aaaabbbb ccdddddd. The same low
    // byte, from a second byte's place, is the low surrogate's.
    const uint8x16_t low3 =
        vorrq_u8(vshlq_n_u8(vandq_u8(next1, bits_0_1), 6), vandq_u8(next2, payload));
    const uint8x16_t high3 = vorrq_u8(vshlq_n_u8(bytes, 4), vshrq_n_u8(vandq_u8(next1, vdupq_n_u8(0x3C)), 2));
    const uint8x16_t lead2 = vbicq_u8(lead, from3);
    uint8x16_t low = vbslq_u8(from3, low3, vbslq_u8(lead2, low2, bytes));
    uint8x16_t upper = vbslq_u8(from3, high3, vandq_u8(lead2, high2));
    // Characters of four bytes and U+FFFD, which most steps of text have
    // none of.
    if ((broken | fours | low_surrogates) != 0) {
      // Four: 11110ppp 10ppqqqq 10qqrrrr 10rrrrrr, of plane pppp - 1 = uuuu,
      // is the high surrogate 110110uu uuqqqqqq and the low 110111qq rrrrrrrr.
      const uint8x16_t plane = vsubq_u8(
          vorrq_u8(vshlq_n_u8(vandq_u8(bytes, vdupq_n_u8(0x07)), 2),
                   vandq_u8(vshrq_n_u8(next1, 4), bits_0_1)),
          vdupq_n_u8(1));
      const uint8x16_t low4 =
          vorrq_u8(vorrq_u8(vshlq_n_u8(plane, 6), vshlq_n_u8(vandq_u8(next1, nibble), 2)),
                   vandq_u8(vshrq_n_u8(next2, 4), bits_0_1));
      const uint8x16_t high4 = vorrq_u8(vdupq_n_u8(0xD8), vandq_u8(vshrq_n_u8(plane, 2), bits_0_1));
      const uint8x16_t high_low4 =
          vorrq_u8(vdupq_n_u8(0xDC), vandq_u8(vshrq_n_u8(next1, 2), bits_0_1));
      low = vbslq_u8(from4, low4, low);
      upper = vbslq_u8(from4, high4, upper);
      // What is no whole character is U+FFFD. The low surrogates' places
      // are continuation bytes, none whole, so they come last.
      low = vbslq_u8(whole, low, vdupq_n_u8(0xFD));
      upper = vbslq_u8(whole, upper, vdupq_n_u8(0xFF));
      // Lane k: whether a character of four begins at lane k - 1, reaching
      // into the step before.
      const uint8x16_t low_here = vextq_u8(carry.fours, take3, 15);
      low = vbslq_u8(low_here, low3, low);
      upper = vbslq_u8(low_here, high_low4, upper);
    }
    carry.fours = take3;
    std::size_t kept = StoreGroup(vzip1q_u8(low, upper), keep, wide);
    kept += StoreGroup(vzip2q_u8(low, upper), keep >> 8, wide + kept);
    return kept;
  }
}

inline std::uint32_t Limit(std::size_t left) {
  return left >= 16 ? 0xFFFFu : (std::uint32_t{1} << left) - 1;
}

inline std::size_t Utf8Units(const unsigned char* text, std::size_t length, bool* replaced) {
  const Tables tables;
  Carry carry;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; length - i >= kStepReach; i += 16) {
    units += Step<false>(text + i, 0xFFFFu, carry, nullptr, tables);
  }
  // The rest through a copy with zero bytes behind it, which are ASCII: a
  // character the text cuts off is a maximal subpart there.
  unsigned char rest[kStepReach + 16 + kStepReach] = {};
  const std::size_t left = length - i;
  std::memcpy(rest, text + i, left);
  for (std::size_t at = 0; at < left; at += 16) {
    units += Step<false>(rest + at, Limit(left - at), carry, nullptr, tables);
  }
  if (replaced != nullptr) *replaced = carry.replaced;
  return units;
}

inline std::size_t Utf8Convert(const unsigned char* text, std::size_t length, char16_t* wide,
                               std::size_t room, bool* replaced) {
  // With room for fewer units than bytes, whether they fit is asked first:
  // then the steps below never pass the room.
  if (room < length && Utf8Units(text, length, nullptr) > room) return kNoRoom;
  const Tables tables;
  Carry carry;
  std::size_t units = 0;
  std::size_t i = 0;
  // A step writes up to 16 units, kept or not.
  while (length - i >= kStepReach && room - units >= 16) {
    units += Step<true>(text + i, 0xFFFFu, carry, wide + units, tables);
    i += 16;
  }
  // The rest through copies: fewer bytes than a step reads, or fewer than
  // 16 units to come, which take at most three bytes each, after the three
  // that a character before them may take.
  constexpr std::size_t kRest = 3 * 16 + kStepReach;
  const std::size_t left = length - i;
  if (left > kRest) return kNoRoom;  // not reached: the units fit
  unsigned char rest[kRest + kStepReach + 16] = {};
  char16_t out[kRest + 16];
  std::memcpy(rest, text + i, left);
  std::size_t produced = 0;
  for (std::size_t at = 0; at < left; at += 16) {
    produced += Step<true>(rest + at, Limit(left - at), carry, out + produced, tables);
  }
  if (room - units < produced) return kNoRoom;  // not reached either
  std::memcpy(wide + units, out, produced * sizeof(char16_t));
  if (replaced != nullptr) *replaced = carry.replaced;
  return units + produced;
}

}  // namespace neon

}  // namespace encoding

#endif
