// The double-byte windows (double_byte_windows.h) in AVX2, which the
// processor is asked for when the program runs (vector_ways.cpp). A window
// of 64 bytes is two registers: its lead bytes come from two compares of
// 32 bytes each. The pair indexes (first byte << 8 | next) of its
// characters are packed onto a queue eight places at a time, each eight by
// a shuffle chosen by their 8 bits of the characters' places; the units of
// the queued windows are then looked up one after the other, a plain loop
// whose length is known, so no character waits for the bits of the one
// before it and the branches do not depend on the text. The look-ups are
// plain loads: gathers of eight were slower on AMD Zen 3.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encoding/double_byte_windows.h"
#include "platform/encoding/vector_sse2_avx2.h"
#include "platform/encoding/vector_ways.h"

#if WEXLOR_X86_KERNELS
#include <immintrin.h>

namespace encoding::avx2 {

using namespace double_byte;

// The lead bytes' ranges, each byte of a register the same.
struct LeadRanges {
  __m256i first0, first1, span0, span1;
  WEXLOR_AVX2 explicit LeadRanges(const ByteRanges& ranges)
      : first0(_mm256_set1_epi8(static_cast<char>(ranges.first[0]))),
        first1(_mm256_set1_epi8(static_cast<char>(ranges.first[1]))),
        span0(_mm256_set1_epi8(static_cast<char>(ranges.span[0]))),
        span1(_mm256_set1_epi8(static_cast<char>(ranges.span[1]))) {}
};

// The bytes of `bytes` in either range, as bits.
WEXLOR_AVX2 inline std::uint32_t InRanges(__m256i bytes, const LeadRanges& ranges) {
  // max(offset, span) == span: the offset is at most the span.
  const __m256i offset0 = _mm256_sub_epi8(bytes, ranges.first0);
  const __m256i offset1 = _mm256_sub_epi8(bytes, ranges.first1);
  const __m256i inside = _mm256_or_si256(
      _mm256_cmpeq_epi8(_mm256_max_epu8(offset0, ranges.span0), ranges.span0),
      _mm256_cmpeq_epi8(_mm256_max_epu8(offset1, ranges.span1), ranges.span1));
  return Bits(inside);
}

// A run of ASCII, 32 bytes a step, widened into `wide` (`length` units of
// room, which may all be written) or only counted (`wide` null): how many.
WEXLOR_AVX2 inline std::size_t AsciiStretch(const unsigned char* text, std::size_t length,
                                            char16_t* wide) {
  std::size_t done = 0;
  while (length - done >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + done));
    if (wide != nullptr) {
      // All 32 are widened even when the run ends inside them: the units
      // behind its end are overwritten by what follows.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + done),
                          _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide + done + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    }
    if (const std::uint32_t high = Bits(bytes); high != 0) {
      return done + static_cast<std::size_t>(std::countr_zero(high));
    }
    done += 32;
  }
  while (done < length && text[done] < 0x80) {
    if (wide != nullptr) wide[done] = text[done];
    ++done;
  }
  return done;
}

// The characters of the windows queued so far: their pair indexes side by
// side, and where each window's characters begin in the text and in the
// queue. How many there are is kept apart (QueueEnd), in registers: the
// stores into the queue could alias anything else in memory.
struct PairQueue {
  // A window's last group of eight is stored whole, behind its last
  // character as well.
  std::uint16_t index[kQueuedWindows * kWindow + 8];
  std::size_t text_at[kQueuedWindows];
  unsigned queued_at[kQueuedWindows];
};

struct QueueEnd {
  unsigned windows = 0;
  unsigned count = 0;
};

// The 16-bit lanes of `lanes` that the 8 bits of `mask` keep, stored at
// `index`: how many.
WEXLOR_AVX2 inline unsigned Pack(std::uint16_t* index, __m128i lanes, unsigned mask) {
  const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPack[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_shuffle_epi8(lanes, pattern));
  return static_cast<unsigned>(std::popcount(mask));
}

// 32 places of a window: `bytes`, and `nexts` the same moved on by one;
// the pair indexes of those that begin at the bits of `starts` go to the
// queue from `count` on. The count behind them.
WEXLOR_AVX2 inline unsigned PackHalf(std::uint16_t* index, unsigned count, __m256i bytes,
                                     __m256i nexts, std::uint32_t starts) {
  // Within each 128-bit half: places 0-7 and 16-23 in `low`, 8-15 and
  // 24-31 in `high`, each first << 8 | next.
  const __m256i low = _mm256_unpacklo_epi8(nexts, bytes);
  const __m256i high = _mm256_unpackhi_epi8(nexts, bytes);
  count += Pack(index + count, _mm256_castsi256_si128(low), starts & 0xFF);
  count += Pack(index + count, _mm256_castsi256_si128(high), starts >> 8 & 0xFF);
  count += Pack(index + count, _mm256_extracti128_si256(low, 1), starts >> 16 & 0xFF);
  count += Pack(index + count, _mm256_extracti128_si256(high, 1), starts >> 24);
  return count;
}

// The characters of one window (two halves and their nexts) that begin at
// the bits of `starts`, the first of them at `text_at`, onto the queue.
WEXLOR_AVX2 inline void Enqueue(PairQueue& queue, QueueEnd& end, __m256i bytes0,
                                __m256i nexts0, __m256i bytes1, __m256i nexts1,
                                std::uint64_t starts, std::size_t text_at) {
  queue.text_at[end.windows] = text_at;
  queue.queued_at[end.windows] = end.count;
  ++end.windows;
  end.count = PackHalf(queue.index, end.count, bytes0, nexts0, static_cast<std::uint32_t>(starts));
  end.count =
      PackHalf(queue.index, end.count, bytes1, nexts1, static_cast<std::uint32_t>(starts >> 32));
}

// The units of every queued character, written from `done` on (kWrite);
// the queue is emptied. False when one needs the byte-wise way: `i` and
// `units` are then where the window with it begins.
template <bool kWrite>
WEXLOR_AVX2 inline bool LookUpQueue(const char16_t* table, const PairQueue& queue,
                                    QueueEnd& end, char16_t* wide, std::size_t& done,
                                    std::size_t& i, std::size_t& units) {
  char16_t* const out = UnitsAt<kWrite>(wide, done);
  const std::uint16_t* const index = queue.index;
  const unsigned count = end.count;
  bool slow;
  if constexpr (kWrite) {
    // The units first, then whether one of them is kByteWise, 16 at a
    // time: the look-ups stay free of anything else.
    for (unsigned k = 0; k < count; ++k) out[k] = table[index[k]];
    const __m256i byte_wise = _mm256_set1_epi16(static_cast<short>(kByteWise));
    __m256i met = _mm256_setzero_si256();
    unsigned k = 0;
    for (; k + 16 <= count; k += 16) {
      const __m256i units16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + k));
      met = _mm256_or_si256(met, _mm256_cmpeq_epi16(units16, byte_wise));
    }
    std::uint32_t rest = 0;
    for (; k < count; ++k) rest |= ByteWiseBit(out[k]);
    slow = !_mm256_testz_si256(met, met) || (rest >> 16) != 0;
  } else {
    std::uint32_t bits = 0;
    for (unsigned k = 0; k < count; ++k) bits |= ByteWiseBit(table[index[k]]);
    slow = (bits >> 16) != 0;
  }
  if (slow) {
    unsigned first = 0;
    while (table[index[first]] != kByteWise) ++first;
    unsigned window = end.windows - 1;
    while (queue.queued_at[window] > first) --window;
    i = queue.text_at[window];
    units = done + queue.queued_at[window];
    return false;
  }
  done += count;
  end = QueueEnd{};
  return true;
}

// double_byte::ConvertWindows with AVX2: the characters of up to `fill`
// windows are queued, then their units looked up at once (LookUpQueue).
// After a window that needs the byte-wise way the queue is short (`fill`
// windows, doubled after each full one), so that a text with many such
// windows does not queue many windows again for each.
template <bool kWrite>
WEXLOR_AVX2 inline WindowStop ConvertWindows(const WindowTables& tables,
                                            const unsigned char* text, std::size_t length,
                                            std::size_t& i, char16_t* wide, std::size_t room,
                                            std::size_t& units, unsigned& fill) {
  // In registers: the stores to the queue could alias anything in memory.
  const char16_t* const table = tables.units;
  const LeadRanges ranges(tables.leads);
  const bool ascii_runs = tables.ascii;
  unsigned filling = fill;
  PairQueue queue;
  QueueEnd end;
  std::size_t at = i;
  std::size_t done = units;  // the units written before the queue's
  std::uint64_t carry = 0;
  auto failed = [&fill] {
    fill = 1;
    return WindowStop::kByteWise;
  };
  // A window reads the byte behind it, the trail of its last lead byte.
  while (length - at > kWindow) {
    if (kWrite && room - done - end.count < kWindow) break;
    const __m256i bytes0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i bytes1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 32));
    if (carry == 0 && ascii_runs && _mm256_testz_si256(_mm256_or_si256(bytes0, bytes1),
                                                         _mm256_set1_epi8(-128))) {
      if (!LookUpQueue<kWrite>(table, queue, end, wide, done, i, units)) return failed();
      const std::size_t left = length - at;
      const std::size_t ascii =
          AsciiStretch(text + at, kWrite ? std::min(left, room - done) : left,
                       UnitsAt<kWrite>(wide, done));
      at += ascii;
      done += ascii;
      continue;
    }
    if (end.windows == filling) {
      if (!LookUpQueue<kWrite>(table, queue, end, wide, done, i, units)) return failed();
      filling = std::min(2 * filling, kQueuedWindows);
    }
    const std::uint64_t could =
        (std::uint64_t{InRanges(bytes1, ranges)} << 32 | InRanges(bytes0, ranges)) &
        ~carry;
    const std::uint64_t leads = LeadsOf(could);
    Enqueue(queue, end, bytes0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 1)),
            bytes1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 33)),
            ~(leads << 1 | carry), at + carry);
    carry = leads >> 63;
    at += kWindow;
  }
  at += carry;
  // The last bytes, a window or fewer, from a copy with zero bytes behind
  // them; a lead byte as the very last is left to the byte-wise way.
  const std::size_t rest = length - at;
  if (rest != 0 && rest <= kWindow && !(kWrite && room - done - end.count < rest)) {
    if (end.windows == filling && !LookUpQueue<kWrite>(table, queue, end, wide, done, i, units)) {
      return failed();
    }
    unsigned char last[kWindow + 1] = {};
    std::memcpy(last, text + at, rest);
    const __m256i bytes0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
    const __m256i bytes1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + 32));
    const std::uint64_t inside =
        rest == kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << rest) - 1;
    const std::uint64_t leads = LeadsOf(
        (std::uint64_t{InRanges(bytes1, ranges)} << 32 | InRanges(bytes0, ranges)) &
        inside);
    const std::size_t take = rest - (leads >> (rest - 1) & 1);
    Enqueue(queue, end, bytes0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + 1)),
            bytes1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + 33)),
            ~(leads << 1) & (inside >> (rest - take)), at);
    at += take;
  }
  if (!LookUpQueue<kWrite>(table, queue, end, wide, done, i, units)) return failed();
  fill = filling;
  i = at;
  units = done;
  return WindowStop::kEnd;
}

}  // namespace encoding::avx2

#endif
