// The shapes of GB18030's tables, which tools/gb18030_tables.cpp makes
// from this system's iconv while the program is built (gb18030_tables.inc):
//
//   kAlone[2]      what 80 and FF are on their own (U+FFFD: no character);
//   kPairs[128 * 256]  by (first byte - 0x80) * 256 + second byte: the
//                  pair's code unit; U+FFFD where the pair is no character
//                  (a second byte 30-39 begins four bytes, never a pair),
//                  and in all of the rows of 80 and FF, which are no lead
//                  bytes;
//                  kBeyond where the pair is a character beyond U+FFFF,
//                  found in kBeyondPairs;
//   kRanges[]      the four-byte characters of the first plane: each range
//                  of four-byte numbers (below) whose characters follow one
//                  another, from `number` up to the next range's; `first` 0
//                  where the numbers are no character. Closed by a range at
//                  kPlaneNumbers;
//   kPlanesFrom    the number of U+10000; the numbers from there are the
//                  other planes in order, up to U+10FFFF.
//
// A four-byte sequence b1 b2 b3 b4 (81-FE, 30-39, 81-FE, 30-39) has the
// number ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30.
// Every other number is no character; the tool stops where iconv says
// otherwise, since the tables could not hold it.
#pragma once

#include <cstdint>

namespace gb18030 {

// A pair's entry: look in kBeyondPairs. Below it and U+FFFD, an entry is
// the pair's one unit.
inline constexpr char16_t kBeyond = 0xFFFE;
inline constexpr std::uint32_t kPlaneNumbers = 39420;  // four-byte numbers of the first plane

struct BeyondPair {
  std::uint16_t bytes;  // lead << 8 | second
  char32_t character;
};

struct Range {
  std::uint32_t number;
  char32_t first;
};

constexpr std::uint32_t FourByteNumber(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
  return ((b1 - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
}

}  // namespace gb18030
