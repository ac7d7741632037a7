// The kernels one byte at a time, for any processor: the way a processor
// without vector instructions converts, and the one the others are checked
// against. The files of the other instruction sets take these shapes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace encoding {

// Up to two ranges of byte values, as offsets from their first value: a
// byte b lies in range k when (unsigned char)(b - first[k]) <= span[k].
struct ByteRanges {
  unsigned char first[2];
  unsigned char span[2];
};

// Returned by the kernels when the output has no room (CodePage::kNoRoom).
inline constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

// The bytes a double-byte window holds.
inline constexpr std::size_t kWindow = 64;

struct BaselineKernels {
  // How many of the first `length` bytes are ASCII; those are copied to
  // `wide` as code units. `wide` has room for `length` units, which may all
  // be written.
  static std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
    std::size_t done = 0;
    while (done < length && text[done] < 0x80) {
      wide[done] = text[done];
      ++done;
    }
    return done;
  }

  // The same count without writing, for size queries.
  static std::size_t CountAscii(const unsigned char* text, std::size_t length) {
    std::size_t done = 0;
    while (done < length && text[done] < 0x80) ++done;
    return done;
  }

  // Bit k for byte k of the kWindow bytes at `window`: whether it lies in
  // one of the ranges. `high` gets the bytes from 80 up the same way.
  static std::uint64_t BitsInRanges(const unsigned char* window, const ByteRanges& ranges,
                                    std::uint64_t* high) {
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
  }

  // Each byte of a window with the next one, first << 8 | next, for the
  // kWindow bytes at `window` (which reads one more).
  static void PairIndexes(const unsigned char* window, std::uint16_t* index) {
    for (std::size_t k = 0; k < kWindow; ++k) {
      index[k] = static_cast<std::uint16_t>(window[k] << 8 | window[k + 1]);
    }
  }

  // For counting the bytes that became U+FFFD from a conversion's units:
  // the bytes UTF-8 writes `count` units in, a surrogate two (half of its
  // character's four), U+FFFD none; with `units_only`, one a unit, U+FFFD
  // none.
  static std::size_t Utf8Bytes(const char16_t* units, std::size_t count, bool units_only) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const unsigned unit = units[i];
      if (unit == 0xFFFD) continue;
      total += units_only ? 1u
                          : 1u + (unit >= 0x80) + (unit >= 0x800) - ((unit & 0xF800) == 0xD800);
    }
    return total;
  }
};

// The run of ASCII at the start of `text`: widened into `wide` from unit
// `done` on, as far as `room` allows, or only counted for a size query
// (`wide` null).
template <typename Kernels, bool kWrite>
inline std::size_t AsciiRun(const unsigned char* text, std::size_t length, char16_t* wide,
                            std::size_t done, std::size_t room) {
  if constexpr (kWrite) {
    return Kernels::WidenAscii(text, std::min(length, room - done), wide + done);
  } else {
    return Kernels::CountAscii(text, length);
  }
}

}  // namespace encoding
