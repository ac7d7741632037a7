// The windows of 64 bytes in which the double-byte code pages go (see the
// top of double_byte_code_page.cpp): what the instruction sets' ways share.
// ConvertWindows takes the kernels of one instruction set (vector_kernels.h);
// the AVX-512 way has a loop of its own (vector_avx512.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/encoding/vector_baseline.h"

namespace encoding::double_byte {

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

// How many windows the AVX-512 way queues before it gathers their units.
constexpr unsigned kQueuedWindows = 16;

// Of the bytes that could begin a pair (the bits of `could`), those that do,
// in a window that begins with a character. In each run of such bytes the
// first is a lead byte, the second its trail, and so on: the bits at even
// distances from the run's start. Adding a run's lowest bit to the run
// carries through all of it and clears it, so adding the starts at even
// places leaves the runs that start at odd places.
constexpr std::uint64_t LeadsOf(std::uint64_t could) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;  // 0101...01: the even places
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

// Returned by WindowUnits for a window that needs the byte-wise way.
constexpr std::size_t kSlowWindow = static_cast<std::size_t>(-1);

// The characters of one window that begin at the bits of `starts`, one
// unit each, written to `wide` (room for 64 there): how many, or
// kSlowWindow when one of them needs the byte-wise way (what was written
// then is written again).
template <typename Kernels, bool kWrite>
inline std::size_t WindowUnits(const WindowTables& tables, const unsigned char* window,
                               std::uint64_t starts, char16_t* wide) {
  std::uint16_t index[kWindow];
  Kernels::PairIndexes(window, index);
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
template <typename Kernels, bool kWrite>
inline WindowStop ConvertWindows(const WindowTables& tables, const unsigned char* text,
                          std::size_t length, std::size_t& i, char16_t* wide, std::size_t room,
                          std::size_t& units) {
  std::size_t at = i;
  std::size_t done = units;
  std::uint64_t carry = 0;
  while (length - at > kWindow) {
    if (kWrite && room - done < kWindow) break;
    std::uint64_t high;
    const std::uint64_t could = Kernels::BitsInRanges(text + at, tables.leads, &high) & ~carry;
    if (high == 0 && carry == 0 && tables.ascii) {
      // A run of ASCII, 16 bytes a step to its end.
      const std::size_t ascii = AsciiRun<Kernels, kWrite>(text + at, length - at, wide, done, room);
      at += ascii;
      done += ascii;
      continue;
    }
    const std::uint64_t leads = LeadsOf(could);
    const std::uint64_t starts = ~(leads << 1 | carry);
    const std::size_t count =
        WindowUnits<Kernels, kWrite>(tables, text + at, starts, UnitsAt<kWrite>(wide, done));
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
  const std::uint64_t leads = LeadsOf(Kernels::BitsInRanges(last, tables.leads, &high));
  // A lead byte as the very last is left to the byte-wise way.
  const std::size_t take = rest - (leads >> (rest - 1) & 1);
  const std::uint64_t inside = take == kWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
  const std::size_t count =
      WindowUnits<Kernels, kWrite>(tables, last, ~(leads << 1) & inside,
                                   UnitsAt<kWrite>(wide, units));
  if (count != kSlowWindow) {
    units += count;
    i += take;
  }
  return WindowStop::kEnd;
}

}  // namespace encoding::double_byte
