// Double-byte code pages (932, 936, 949, 950 ...): a character is one byte,
// or a lead byte and one more. What each byte means alone, and what each
// pair that begins with a lead byte means, was asked of iconv when the code
// page was opened; the conversion itself only looks at tables.
//
// The rules are iconv's, so that both ways give the same text: a lead byte
// whose pair is no character becomes U+FFFD and the byte after it is read
// afresh; a lead byte at the very end becomes U+FFFD.
//
// Where the lead bytes are one or two ranges of values (932, 936, 949, 950),
// the text goes 64 bytes at a time. Which bytes there could begin a pair is
// found by comparing all of them with the ranges at once; which of those
// really do follows from where each run of them begins (the first of a run
// is a lead byte, the second its trail, the third a lead again ...), with a
// few operations on the 64 bits. Each character is then one look-up, by its
// first two bytes, in a table of every pair of bytes, and no character
// waits for the one before it: the look-ups go by the bits of the
// characters' places, or with AVX-512 the characters' bytes are compressed
// side by side onto a queue of several windows' characters, whose units are
// then gathered sixteen at a time. A window where
// any character is not one plain unit (a lead byte without its pair, a
// byte the code page does not define, a pair that gives two units) is
// converted again byte by byte, the way that has iconv's rules; so is a
// lead byte at the very end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WEXLOR_DOUBLE_BYTE_AVX512 1
#include <immintrin.h>
#else
#define WEXLOR_DOUBLE_BYTE_AVX512 0
#endif

namespace encoding {

namespace {

// A pair table holds the code unit of each pair, or one of two values that
// no pair can mean on its own, both in the low-surrogate range.
constexpr char16_t kNoPair = 0xDFFF;    // the lead byte stands alone
constexpr char16_t kAskIconv = 0xDFFE;  // not one code unit (more characters, or a pair of
                                        // surrogates): asked of iconv each time

// Whether an entry is the code unit itself: neither of the two above, nor
// any other surrogate.
constexpr bool IsUnit(char16_t entry) { return static_cast<char16_t>(entry - 0xD800) >= 0x800; }

// The table of every pair of bytes holds this wherever the windows must
// leave the character to the byte-wise way: U+FFFF, so that one addition
// tells it from every other unit (a code page's own U+FFFF goes the
// byte-wise way too).
constexpr char16_t kByteWise = 0xFFFF;

// Bit 16 of the sum of 1 and an entry: whether it is kByteWise.
constexpr std::uint32_t ByteWiseBit(char16_t entry) { return std::uint32_t{entry} + 1; }

constexpr std::size_t kWindow = 64;

// How many windows the AVX-512 way queues before it gathers their units.
constexpr unsigned kQueuedWindows = 16;

// Up to two ranges of byte values, as offsets from their first value: a
// byte b lies in range k when (unsigned char)(b - first[k]) <= span[k].
struct ByteRanges {
  unsigned char first[2];
  unsigned char span[2];
};

// Bit k for byte k of the 64 at `window`: whether it lies in one of the
// ranges. `high` gets the bytes from 80 up the same way.
inline std::uint64_t BitsInRanges(const unsigned char* window, const ByteRanges& ranges,
                                  std::uint64_t* high) {
#if defined(__SSE2__)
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
#elif defined(__ARM_NEON) && defined(__aarch64__)
  const uint8x16_t first0 = vdupq_n_u8(ranges.first[0]);
  const uint8x16_t first1 = vdupq_n_u8(ranges.first[1]);
  const uint8x16_t span0 = vdupq_n_u8(ranges.span[0]);
  const uint8x16_t span1 = vdupq_n_u8(ranges.span[1]);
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
#else
  std::uint64_t bits = 0;
  std::uint64_t above = 0;
  for (std::size_t k = 0; k < kWindow; ++k) {
    const unsigned char byte = window[k];
    const bool inside = static_cast<unsigned char>(byte - ranges.first[0]) <= ranges.span[0] ||
                        static_cast<unsigned char>(byte - ranges.first[1]) <= ranges.span[1];
    bits |= static_cast<std::uint64_t>(inside) << k;
    above |= static_cast<std::uint64_t>(byte >> 7) << k;
  }
  *high = above;
  return bits;
#endif
}

// Of the bytes that could begin a pair (the bits of `could`), those that do,
// in a window that begins with a character. In each run of such bytes the
// first is a lead byte, the second its trail, and so on: the bits at even
// distances from the run's start. Adding a run's lowest bit to the run
// carries through all of it and clears it, so adding the starts at even
// places leaves the runs that start at odd places.
constexpr std::uint64_t LeadsOf(std::uint64_t could) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t run_starts = could & ~(could << 1);
  const std::uint64_t odd_runs = ((run_starts & kEven) + could) & could;
  const std::uint64_t even_runs = could & ~odd_runs;
  return (even_runs & kEven) | (odd_runs & ~kEven);
}

// What the windows need of a code page.
struct WindowTables {
  // By a character's first byte and the next, first << 8 | next: its unit,
  // or kByteWise. One entry more at the end, for reads of two entries.
  const char16_t* units;
  ByteRanges leads;
  bool ascii;  // bytes 00 to 7F are ASCII, and runs of them are widened at once
};

// Where the windows stopped: at the end of the text or of the room, with
// what is left (if anything) for the byte-wise way; or at a window that
// needs the byte-wise way.
enum class WindowStop { kEnd, kByteWise };

// Where the units from `at` on go; nowhere for a size query.
template <bool kWrite>
inline char16_t* UnitsAt(char16_t* wide, std::size_t at) {
  if constexpr (kWrite) {
    return wide + at;
  } else {
    return nullptr;
  }
}

// Each byte of a window with the next one, first << 8 | next, for the 64
// bytes at `window` (which reads 65).
inline void PairIndexes(const unsigned char* window, std::uint16_t* index) {
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part));
    const __m128i nexts =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * part + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 16 * part),
                     _mm_unpacklo_epi8(nexts, bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index + 16 * part + 8),
                     _mm_unpackhi_epi8(nexts, bytes));
  }
#else
  for (std::size_t k = 0; k < kWindow; ++k) {
    index[k] = static_cast<std::uint16_t>(window[k] << 8 | window[k + 1]);
  }
#endif
}

// Returned by WindowUnits for a window that needs the byte-wise way.
constexpr std::size_t kSlowWindow = static_cast<std::size_t>(-1);

// The characters of one window that begin at the bits of `starts`, one
// unit each, written to `wide` (room for 64 there): how many, or
// kSlowWindow when one of them needs the byte-wise way (what was written
// then is written again).
template <bool kWrite>
inline std::size_t WindowUnits(const WindowTables& tables, const unsigned char* window,
                               std::uint64_t starts, char16_t* wide) {
  std::uint16_t index[kWindow];
  PairIndexes(window, index);
  const char16_t* const units = tables.units;
  std::size_t count = 0;
  std::uint32_t slow = 0;
  while (starts != 0) {
    const char16_t unit = units[index[std::countr_zero(starts)]];
    starts &= starts - 1;
    if constexpr (kWrite) wide[count] = unit;
    ++count;
    slow |= ByteWiseBit(unit);
  }
  return (slow >> 16) == 0 ? count : kSlowWindow;
}

// Windows of 64 bytes from `i` on, as long as each is plain and there is
// room; `i` and `units` go on behind them. A window whose first byte is the
// trail of a lead byte at the end of the one before begins with a carry:
// the next window's place never waits for what this one holds. A window
// reads one byte behind itself (that trail); the last bytes, a window or
// fewer, go from a copy with room behind them, and a lead byte at the very
// end is left to the byte-wise way. At kByteWise, `i` is where the window
// that needs it begins with a character.
template <bool kWrite>
WindowStop ConvertWindows(const WindowTables& tables, const unsigned char* text,
                          std::size_t length, std::size_t& i, char16_t* wide, std::size_t room,
                          std::size_t& units) {
  std::size_t at = i;
  std::size_t done = units;
  std::uint64_t carry = 0;
  while (length - at > kWindow) {
    if (kWrite && room - done < kWindow) break;
    std::uint64_t high;
    const std::uint64_t could = BitsInRanges(text + at, tables.leads, &high) & ~carry;
    if (high == 0 && carry == 0 && tables.ascii) {
      // A run of ASCII, 16 bytes a step to its end.
      const std::size_t ascii = AsciiRun<kWrite>(text + at, length - at, wide, done, room);
      at += ascii;
      done += ascii;
      continue;
    }
    const std::uint64_t leads = LeadsOf(could);
    const std::uint64_t starts = ~(leads << 1 | carry);
    const std::size_t count =
        WindowUnits<kWrite>(tables, text + at, starts, UnitsAt<kWrite>(wide, done));
    if (count == kSlowWindow) {
      i = at + carry;
      units = done;
      return WindowStop::kByteWise;
    }
    done += count;
    carry = leads >> 63;
    at += kWindow;
  }
  i = at + carry;
  units = done;
  const std::size_t rest = length - i;
  if (rest == 0 || rest > kWindow || (kWrite && room - units < rest)) return WindowStop::kEnd;
  unsigned char last[kWindow + 1] = {};
  std::memcpy(last, text + i, rest);
  std::uint64_t high;
  const std::uint64_t leads = LeadsOf(BitsInRanges(last, tables.leads, &high));
  // A lead byte as the very last is left to the byte-wise way.
  const std::size_t take = rest - (leads >> (rest - 1) & 1);
  const std::uint64_t inside = take == kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
  const std::size_t count =
      WindowUnits<kWrite>(tables, last, ~(leads << 1) & inside, UnitsAt<kWrite>(wide, units));
  if (count != kSlowWindow) {
    units += count;
    i += take;
  }
  return WindowStop::kEnd;
}

#if WEXLOR_DOUBLE_BYTE_AVX512
// g++ 12 takes the intrinsics' undefined starting values for uninitialised
// variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define WEXLOR_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,popcnt,bmi,bmi2")))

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

// ConvertWindows with AVX-512: a window is one register, and its
// characters' first two bytes are compressed onto a queue; the units of up
// to kQueuedWindows windows are then gathered sixteen at a time, so every
// gather but the last is full and no window's place waits for a gather.
// After a window that needs the byte-wise way, the queue is short (`fill`
// windows, doubled after each full one), so that a text with many such
// windows does not queue many windows again for each.
template <bool kWrite>
WEXLOR_AVX512 WindowStop ConvertWindowsAvx512(const WindowTables& tables,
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
      const std::size_t ascii = AsciiRun<kWrite>(text + at, length - at, wide, done, room);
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
#endif

class DoubleByteCodePage final : public CodePage {
 public:
  DoubleByteCodePage(std::string charset, const std::array<char16_t, 256>& single,
                     const std::array<bool, 256>& lead, std::unique_ptr<IconvConverter> to_wide,
                     std::unique_ptr<IconvConverter> from_wide, bool runs,
                     bool run_time_steps)
      : CodePage(std::move(charset)),
        single_(single),
        avx512_(run_time_steps && HasAvx512Compress()),
        to_wide_(std::move(to_wide)),
        from_wide_(std::move(from_wide)) {
    ascii_ = runs;
    for (int value = 0; value < 0x80; ++value) {
      if (lead[value] || single_[value] != value) ascii_ = false;
    }
    // Row 0 is the one of every byte that begins no pair; each lead byte
    // has a row of its own, filled now, so that the conversion never waits
    // for one and looks up a pair with one load.
    const auto leads = static_cast<std::size_t>(std::count(lead.begin(), lead.end(), true));
    pairs_.assign((leads + 1) * 256, kNoPair);
    std::uint32_t next = 256;
    for (int value = 0; value < 256; ++value) {
      if (!lead[value]) continue;
      single_[value] = kReplacement;
      row_[value] = next;
      FillRow(static_cast<unsigned char>(value), pairs_.data() + next);
      next += 256;
    }
    if (runs) OpenWindows(lead);
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    return wide != nullptr ? Run<true>(text, length, wide, room, replaced)
                           : Run<false>(text, length, nullptr, 0, replaced);
  }

  Traits traits() const override { return {2, false}; }
  const char* converted_by() const override { return "double-byte tables"; }

  // A lead byte and the byte after it when the two are a pair; any other
  // byte alone, the next one read afresh, as the conversion takes them.
  Character FirstCharacter(const unsigned char* text, std::size_t length) const override {
    if (length >= 2 && row_[text[0]] != 0) {
      const char16_t entry = Pair(text[0], text[1]);
      if (IsUnit(entry)) return {2, 1};
      if (entry == kAskIconv) {
        char16_t asked[8];
        return {2, AskIconv(text, asked)};
      }
    }
    return {length > 0 ? std::size_t{1} : 0, 1};
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // A byte that begins no pair ends a character wherever the walk from the
    // start stood: it is a character of its own or the second byte of a
    // pair. So the walk may start behind the last such byte, and steps over
    // a pair exactly where the conversion takes one.
    std::size_t i = length;
    if (!units_.empty()) {
      // In a text of double-byte characters the run of such bytes may be
      // long: it is looked over 64 bytes at a time. Where every second byte
      // of it begins a plain pair, those are its characters, and the last
      // byte waits when the run is of odd length; the look-ups do not wait
      // for each other.
      while (i >= kWindow) {
        std::uint64_t high;
        const std::uint64_t others = ~BitsInRanges(text + i - kWindow, ranges_, &high);
        if (others != 0) {
          i -= static_cast<std::size_t>(std::countl_zero(others));
          break;
        }
        i -= kWindow;
      }
      while (i > 0 && row_[text[i - 1]] != 0) --i;
      std::uint32_t slow = 0;
      for (std::size_t at = i; at + 1 < length; at += 2) {
        slow |= ByteWiseBit(units_[static_cast<unsigned>(text[at]) << 8 | text[at + 1]]);
      }
      if ((slow >> 16) == 0) return (length - i) % 2;
    }
    while (i > 0 && row_[text[i - 1]] != 0) --i;
    while (i + 1 < length) {
      i += Pair(text[i], text[i + 1]) != kNoPair ? 2 : 1;
    }
    return (i + 1 == length && row_[text[i]] != 0) ? 1 : 0;
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    return EncodeThroughIconv(*from_wide_, character, out);
  }

 private:
  char16_t Pair(unsigned char lead, unsigned char trail) const {
    return pairs_[row_[lead] + trail];
  }

  // The lead bytes as ranges, and the table of every pair, when there are
  // at most two ranges; otherwise no windows.
  void OpenWindows(const std::array<bool, 256>& lead) {
    int ranges = 0;
    for (int value = 0; value < 256; ++value) {
      if (!lead[value] || (value > 0 && lead[value - 1])) continue;
      int last = value;
      while (last < 255 && lead[last + 1]) ++last;
      if (ranges == 2) return;
      ranges_.first[ranges] = static_cast<unsigned char>(value);
      ranges_.span[ranges] = static_cast<unsigned char>(last - value);
      ++ranges;
    }
    if (ranges == 0) return;
    if (ranges == 1) {
      ranges_.first[1] = ranges_.first[0];
      ranges_.span[1] = ranges_.span[0];
    }
    // Indexed by the first byte and the next: a byte that begins no pair
    // has its own unit in all of its row. U+FFFD, which is to be noted as a
    // replacement, goes the byte-wise way too.
    auto plain = [](char16_t entry) {
      return IsUnit(entry) && entry != kReplacement ? entry : kByteWise;
    };
    units_.resize(256 * 256 + 1);
    for (int first = 0; first < 256; ++first) {
      char16_t* const row = units_.data() + (first << 8);
      if (!lead[first]) {
        std::fill(row, row + 256, plain(single_[first]));
        continue;
      }
      const char16_t* const pairs = pairs_.data() + row_[first];
      std::transform(pairs, pairs + 256, row, plain);
    }
  }

  template <bool kWrite>
  std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                  std::size_t room, bool* replaced) const {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    if (!units_.empty()) {
      const WindowTables tables{units_.data(), ranges_, ascii_};
      [[maybe_unused]] unsigned fill = kQueuedWindows;
      auto windows = [&] {
        if (avx512_) {
#if WEXLOR_DOUBLE_BYTE_AVX512
          return ConvertWindowsAvx512<kWrite>(tables, text, length, i, wide, room, units, fill);
#endif
        }
        return ConvertWindows<kWrite>(tables, text, length, i, wide, room, units);
      };
      while (windows() == WindowStop::kByteWise) {
        if (!ByteWise<kWrite>(text, length, i, i + kWindow, wide, room, units, bad)) {
          return kNoRoom;
        }
      }
    }
    if (!ByteWise<kWrite>(text, length, i, length, wide, room, units, bad)) return kNoRoom;
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // The characters that begin from `i` up to `stop` (the last of them may
  // end one byte behind it), byte by byte; `i` goes to behind them, maybe
  // further on in a run of ASCII. False when the room ran out.
  template <bool kWrite>
  bool ByteWise(const unsigned char* text, std::size_t length, std::size_t& i, std::size_t stop,
                char16_t* wide, std::size_t room, std::size_t& units, bool& bad) const {
    const char16_t* const pairs = pairs_.data();
    while (i < stop && i + 1 < length) {
      // Characters of one unit each, the usual thing: no byte gives more
      // units than it takes, so up to `end` none needs a look at the room.
      std::size_t end = std::min(stop, length - 1);
      if constexpr (kWrite) end = std::min(end, i + (room - units));
      while (i < end) {
        const unsigned char byte = text[i];
        const std::uint32_t row = row_[byte];
        if (row != 0) {
          const char16_t entry = pairs[row + text[i + 1]];
          if (!IsUnit(entry)) break;
          if constexpr (kWrite) wide[units] = entry;
          ++units;
          i += 2;
        } else if (ascii_ && (byte | text[i + 1]) < 0x80) {
          break;  // a run of ASCII, below
        } else {
          const char16_t alone = single_[byte];
          bad |= alone == kReplacement;
          if constexpr (kWrite) wide[units] = alone;
          ++units;
          ++i;
        }
      }
      if (i >= stop || i + 1 >= length) break;
      const unsigned char byte = text[i];
      if (const std::uint32_t row = row_[byte]; row != 0) {
        // Pairs that are one code unit each, the usual thing in a text of
        // double-byte characters: one look-up each.
        const char16_t entry = pairs[row + text[i + 1]];
        if (IsUnit(entry)) {
          if constexpr (kWrite) {
            if (units == room) return false;
            wide[units] = entry;
          }
          ++units;
          i += 2;
          continue;
        }
        if (entry == kAskIconv) {
          char16_t asked[8];
          const std::size_t count = AskIconv(text + i, asked);
          if constexpr (kWrite) {
            if (room - units < count) return false;
            std::copy(asked, asked + count, wide + units);
          }
          units += count;
          i += 2;
          continue;
        }
        bad = true;  // a lead byte on its own: U+FFFD, and the next byte afresh
      } else if (ascii_ && (byte | text[i + 1]) < 0x80) {
        // A run of ASCII goes 16 bytes at a time, as in a single-byte code
        // page; a lone ASCII byte between double-byte characters is cheaper
        // through the table.
        const std::size_t ascii = AsciiRun<kWrite>(text + i, length - i, wide, units, room);
        if (ascii == 0) return false;  // no room: the run has at least two
        i += ascii;
        units += ascii;
        continue;
      } else {
        bad = bad || single_[byte] == kReplacement;
      }
      if constexpr (kWrite) {
        if (units == room) return false;
        wide[units] = single_[byte];  // U+FFFD for a lead byte
      }
      ++units;
      ++i;
    }
    if (i < stop && i < length) {
      // The last byte alone; a lead byte there has no pair.
      bad = bad || single_[text[i]] == kReplacement;
      if constexpr (kWrite) {
        if (units == room) return false;
        wide[units] = single_[text[i]];
      }
      ++units;
      ++i;
    }
    return true;
  }

  // The pairs of one lead byte, all 256 asked of iconv in a few calls: the
  // pairs one after the other, each call going on behind the pair iconv
  // refused. Where iconv's answer does not come
  // as one unit for each pair, every pair is asked on its own.
  void FillRow(unsigned char lead, char16_t* row) const {
    char bytes[512];
    for (int trail = 0; trail < 256; ++trail) {
      bytes[2 * trail] = static_cast<char>(lead);
      bytes[2 * trail + 1] = static_cast<char>(trail);
    }
    std::vector<int> alone;
    bool each = false;
    {
      auto lock = to_wide_->Lock();
      for (int trail = 0; trail < 256 && !each;) {
        const char* in = bytes + 2 * trail;
        std::size_t in_left = sizeof bytes - 2 * static_cast<std::size_t>(trail);
        char16_t units[256];
        char* out = reinterpret_cast<char*>(units);
        std::size_t out_left = sizeof units;
        to_wide_->Reset();
        const IconvConverter::Stop stop = to_wide_->Convert(&in, &in_left, &out, &out_left);
        const auto taken = static_cast<std::size_t>(in - (bytes + 2 * trail));
        const std::size_t count = (sizeof units - out_left) / sizeof(char16_t);
        if (taken % 2 != 0 || count != taken / 2 ||
            !std::all_of(units, units + count, IsUnit)) {
          each = true;
          break;
        }
        std::copy(units, units + count, row + trail);
        trail += static_cast<int>(count);
        if (stop == IconvConverter::Stop::kDone) break;
        if (stop == IconvConverter::Stop::kFull) {
          each = true;
          break;
        }
        // A pair iconv refuses here is refused on its own too: no pair. At
        // the very end it may only be cut short, which is asked alone.
        if (stop != IconvConverter::Stop::kInvalid || trail == 255) alone.push_back(trail);
        ++trail;
      }
    }
    if (each) {
      alone.clear();
      for (int trail = 0; trail < 256; ++trail) alone.push_back(trail);
    }
    for (int trail : alone) row[trail] = OnePair(lead, static_cast<unsigned char>(trail));
  }

  char16_t OnePair(unsigned char lead, unsigned char trail) const {
    const unsigned char bytes[2] = {lead, trail};
    char16_t units[8];
    const long written = to_wide_->ConvertWhole(reinterpret_cast<const char*>(bytes), 2,
                                                reinterpret_cast<char*>(units), sizeof units);
    const long count = written / static_cast<long>(sizeof(char16_t));
    if (written < 0) return kNoPair;
    if (count == 1 && IsUnit(units[0])) return units[0];
    return kAskIconv;
  }

  std::size_t AskIconv(const unsigned char* bytes, char16_t* units) const {
    const long written = to_wide_->ConvertWhole(reinterpret_cast<const char*>(bytes), 2,
                                                reinterpret_cast<char*>(units), 8 * sizeof(char16_t));
    return written > 0 ? static_cast<std::size_t>(written) / sizeof(char16_t) : 0;
  }

  std::array<char16_t, 256> single_;
  // Where each byte's row of pairs begins in pairs_: 0, the row of no
  // pairs, for a byte that begins none.
  std::array<std::uint32_t, 256> row_{};
  std::vector<char16_t> pairs_;
  bool ascii_;  // bytes 00 to 7F are ASCII and no lead bytes, and runs of them go at once
  // The windows' lead byte ranges and table of every pair, by its first
  // byte and the next; empty without windows.
  ByteRanges ranges_{};
  std::vector<char16_t> units_;
  bool avx512_;  // the windows take AVX-512
  std::unique_ptr<IconvConverter> to_wide_;
  std::unique_ptr<IconvConverter> from_wide_;
};

}  // namespace

std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide,
                                                 bool runs, bool run_time_steps) {
  return std::make_unique<DoubleByteCodePage>(std::move(charset), single, lead,
                                              std::move(to_wide), std::move(from_wide), runs,
                                              run_time_steps);
}

}  // namespace encoding
