// The kernels in AVX-512 (F, BW, VL and VBMI2's compression), which the
// processor is asked for when the program runs (vector_ways.cpp): UTF-8 64
// bytes a step, and the double-byte windows' queue of characters.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/encoding/double_byte_windows.h"
#include "platform/encoding/vector_sse2_avx2.h"
#include "platform/encoding/vector_ways.h"

#if WEXLOR_X86_KERNELS
#include <immintrin.h>

namespace encoding::avx512 {

using namespace utf8_tables;
using namespace double_byte;

// g++ 12 takes the intrinsics' undefined starting values for uninitialised
// variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define WEXLOR_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt,bmi,bmi2")))

// The same steps 64 bytes wide, with AVX-512: the masks live in mask
// registers, where they shift as plain numbers, the units are packed by the
// processor (VBMI2's compression), and the end of the text is read and
// written through masks instead of copies.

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

WEXLOR_AVX512 inline std::size_t Utf8Units(const unsigned char* text, std::size_t length,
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

WEXLOR_AVX512 inline std::size_t Utf8Convert(const unsigned char* text, std::size_t length,
                                        char16_t* wide, std::size_t room, bool* replaced) {
  if (room < length && Utf8Units(text, length, nullptr) > room) return kNoRoom;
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


// g++ 12 takes the intrinsics' undefined starting values for uninitialised
// variables.

// The bytes of `bytes` in either range, as bits.
WEXLOR_AVX512 inline std::uint64_t InRanges(__m512i bytes, const ByteRanges& ranges) {
  const __m512i first0 = _mm512_set1_epi8(static_cast<char>(ranges.first[0]));
  const __m512i first1 = _mm512_set1_epi8(static_cast<char>(ranges.first[1]));
  const __m512i span0 = _mm512_set1_epi8(static_cast<char>(ranges.span[0]));
  const __m512i span1 = _mm512_set1_epi8(static_cast<char>(ranges.span[1]));
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, first0), span0) |
         _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, first1), span1);
}

// The characters of the windows queued so far: each one's first byte and
// next byte, side by side, and where each window's characters begin in the
// text and in the queue.
struct CharacterQueue {
  unsigned char firsts[kQueuedWindows * kWindow];
  unsigned char seconds[kQueuedWindows * kWindow];
  std::size_t text_at[kQueuedWindows];
  unsigned queued_at[kQueuedWindows];
  unsigned windows = 0;
  unsigned count = 0;
};

// The characters of the window `bytes` (and `nexts`, the same moved on by
// one byte) that begin at the bits of `starts`, the first of them at
// `text_at`: compressed onto the end of the queue.
WEXLOR_AVX512 inline void Enqueue(CharacterQueue& queue, __m512i bytes, __m512i nexts,
                                  std::uint64_t starts, std::size_t text_at) {
  queue.text_at[queue.windows] = text_at;
  queue.queued_at[queue.windows] = queue.count;
  ++queue.windows;
  _mm512_storeu_si512(queue.firsts + queue.count, _mm512_maskz_compress_epi8(starts, bytes));
  _mm512_storeu_si512(queue.seconds + queue.count, _mm512_maskz_compress_epi8(starts, nexts));
  queue.count += static_cast<unsigned>(std::popcount(starts));
}

// Sixteen queued characters from `at` on, the `lanes` of them: their units
// gathered from the table at once and written to `wide`. Returns the lanes
// whose unit needs the byte-wise way.
template <bool kWrite, bool kMasked>
WEXLOR_AVX512 inline __mmask16 GatherUnits(const char16_t* table, const CharacterQueue& queue,
                                           unsigned at, __mmask16 lanes, char16_t* wide) {
  __m128i firsts;
  __m128i seconds;
  if constexpr (kMasked) {
    firsts = _mm_maskz_loadu_epi8(lanes, queue.firsts + at);
    seconds = _mm_maskz_loadu_epi8(lanes, queue.seconds + at);
  } else {
    firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(queue.firsts + at));
    seconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(queue.seconds + at));
  }
  const __m512i index = _mm512_or_si512(_mm512_slli_epi32(_mm512_cvtepu8_epi32(firsts), 8),
                                        _mm512_cvtepu8_epi32(seconds));
  // Four bytes at each entry: its unit, and the next entry's, dropped.
  const __m512i entries =
      kMasked ? _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, index, table, 2)
              : _mm512_i32gather_epi32(index, table, 2);
  const __m256i units = _mm512_cvtepi32_epi16(entries);
  if constexpr (kWrite) {
    if constexpr (kMasked) {
      _mm256_mask_storeu_epi16(wide + at, lanes, units);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + at), units);
    }
  }
  return _mm256_mask_cmpeq_epi16_mask(lanes, units,
                                      _mm256_set1_epi16(static_cast<short>(kByteWise)));
}

// The units of every queued character, sixteen a gather, written from
// `done` on; the queue is emptied. False when one needs the byte-wise way:
// `i` and `units` are then where the window with it begins.
template <bool kWrite>
WEXLOR_AVX512 inline bool GatherQueue(const char16_t* table, CharacterQueue& queue,
                                      char16_t* wide, std::size_t& done, std::size_t& i,
                                      std::size_t& units) {
  char16_t* const out = UnitsAt<kWrite>(wide, done);
  unsigned at = 0;
  __mmask16 slow = 0;
  for (; at + 16 <= queue.count && slow == 0; at += 16) {
    slow = GatherUnits<kWrite, false>(table, queue, at, 0xFFFF, out);
  }
  if (slow == 0 && at < queue.count) {
    const auto lanes = static_cast<__mmask16>((1u << (queue.count - at)) - 1);
    slow = GatherUnits<kWrite, true>(table, queue, at, lanes, out);
    at += 16;
  }
  if (slow != 0) {
    const unsigned first = at - 16 + static_cast<unsigned>(std::countr_zero(slow));
    unsigned window = queue.windows - 1;
    while (queue.queued_at[window] > first) --window;
    i = queue.text_at[window];
    units = done + queue.queued_at[window];
    return false;
  }
  done += queue.count;
  queue.count = 0;
  queue.windows = 0;
  return true;
}

// double_byte::ConvertWindows with AVX-512: a window is one register, and its
// characters' first two bytes are compressed onto a queue; the units of up
// to kQueuedWindows windows are then gathered sixteen at a time, so every
// gather but the last is full and no window's place waits for a gather.
// After a window that needs the byte-wise way, the queue is short (`fill`
// windows, doubled after each full one), so that a text with many such
// windows does not queue many windows again for each.
template <bool kWrite>
WEXLOR_AVX512 inline WindowStop ConvertWindows(const WindowTables& tables,
                                              const unsigned char* text, std::size_t length,
                                              std::size_t& i, char16_t* wide, std::size_t room,
                                              std::size_t& units, unsigned& fill) {
  const char16_t* const table = tables.units;
  CharacterQueue queue;
  std::size_t at = i;
  std::size_t done = units;  // the units written before the queue's
  std::uint64_t carry = 0;
  auto failed = [&fill] {
    fill = 1;
    return WindowStop::kByteWise;
  };
  while (length - at > kWindow) {
    if (kWrite && room - done - queue.count < kWindow) break;
    const __m512i bytes = _mm512_loadu_si512(text + at);
    if (carry == 0 && tables.ascii && _mm512_movepi8_mask(bytes) == 0) {
      if (!GatherQueue<kWrite>(table, queue, wide, done, i, units)) return failed();
      const std::size_t ascii =
          AsciiRun<Sse2Kernels, kWrite>(text + at, length - at, wide, done, room);
      at += ascii;
      done += ascii;
      continue;
    }
    if (queue.windows == fill) {
      if (!GatherQueue<kWrite>(table, queue, wide, done, i, units)) return failed();
      fill = std::min(2 * fill, kQueuedWindows);
    }
    const std::uint64_t leads = LeadsOf(InRanges(bytes, tables.leads) & ~carry);
    Enqueue(queue, bytes, _mm512_loadu_si512(text + at + 1), ~(leads << 1 | carry), at + carry);
    carry = leads >> 63;
    at += kWindow;
  }
  at += carry;
  // The last bytes by masked loads, which read nothing behind the text.
  const std::size_t rest = length - at;
  if (rest != 0 && rest <= kWindow && !(kWrite && room - done - queue.count < rest)) {
    if (queue.windows == fill &&
        !GatherQueue<kWrite>(table, queue, wide, done, i, units)) {
      return failed();
    }
    const std::uint64_t inside =
        rest == kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
    const __m512i bytes = _mm512_maskz_loadu_epi8(inside, text + at);
    const std::uint64_t leads = LeadsOf(InRanges(bytes, tables.leads) & inside);
    // A lead byte as the very last is left to the byte-wise way.
    const std::size_t take = rest - (leads >> (rest - 1) & 1);
    const __m512i nexts = _mm512_maskz_loadu_epi8(inside >> 1, text + at + 1);
    Enqueue(queue, bytes, nexts, ~(leads << 1) & (inside >> (rest - take)), at);
    at += take;
  }
  if (!GatherQueue<kWrite>(table, queue, wide, done, i, units)) return failed();
  i = at;
  units = done;
  return WindowStop::kEnd;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace encoding::avx512

#endif
