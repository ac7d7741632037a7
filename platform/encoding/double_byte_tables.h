// The two tables a double-byte code page is converted with, in the form the
// conversion reads them. For the tables the program carries they are made
// while the program is built (tools/windows_tables.cpp writes them into
// windows_lookups.inc), so that opening such a code page copies and fills
// nothing: the conversion reads them where they lie in the program, and
// only the pages of them that a text needs are ever touched. For the other
// double-byte code pages double_byte_code_page.cpp makes them with the same
// functions when the code page is opened.
//
// - The pair table: row 0 is the row of a byte that begins no pair, kNoPair
//   for every second byte; then one row of 256 for each lead byte, in the
//   order of the lead bytes, kNoPair where the pair is no character.
// - The window table (double_byte_windows.h): by a character's first byte
//   and the next, its unit, or kByteWise where the windows must leave it to
//   the byte-wise way; one entry more at the end. Only for code pages whose
//   lead bytes are at most two ranges of values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/encoding/double_byte_windows.h"

namespace encoding::double_byte {

constexpr char16_t kNoCharacter = u'\uFFFD';
constexpr std::size_t kWindowEntries = 256 * 256 + 1;

// A lead byte's row of the pair table from its 256 pairs, U+FFFD where a
// pair is no character.
inline void MakePairRow(const char16_t* pairs, char16_t* row) {
  for (int trail = 0; trail < 256; ++trail) {
    row[trail] = pairs[trail] == kNoCharacter ? kNoPair : pairs[trail];
  }
}

// The lead bytes as at most two ranges; false where they are more (the
// code page then has no windows).
inline bool LeadRanges(const std::array<bool, 256>& lead, ByteRanges* ranges) {
  int count = 0;
  ByteRanges found{};
  for (int value = 0; value < 256; ++value) {
    if (!lead[value] || (value > 0 && lead[value - 1])) continue;
    int last = value;
    while (last < 255 && lead[last + 1]) ++last;
    if (count == 2) return false;
    found.first[count] = static_cast<unsigned char>(value);
    found.span[count] = static_cast<unsigned char>(last - value);
    ++count;
  }
  if (count == 0) return false;
  if (count == 1) {
    found.first[1] = found.first[0];
    found.span[1] = found.span[0];
  }
  *ranges = found;
  return true;
}

// The window table (kWindowEntries units) from what each byte means alone
// (U+FFFD at every lead byte), the pair table and where each byte's row of
// it begins (0 for a byte that begins no pair). A byte that begins no pair
// has its own unit in all of its row; U+FFFD, which is to be noted as a
// replacement, goes the byte-wise way too.
inline void MakeWindowTable(const char16_t* single, const char16_t* pairs,
                            const std::uint32_t* row_of, char16_t* units) {
  auto plain = [](char16_t entry) {
    return IsUnit(entry) && entry != kNoCharacter ? entry : kByteWise;
  };
  for (int first = 0; first < 256; ++first) {
    char16_t* const row = units + (first << 8);
    if (row_of[first] == 0) {
      const char16_t unit = plain(single[first]);
      for (int next = 0; next < 256; ++next) row[next] = unit;
      continue;
    }
    const char16_t* const from = pairs + row_of[first];
    for (int next = 0; next < 256; ++next) row[next] = plain(from[next]);
  }
  units[kWindowEntries - 1] = 0;
}

}  // namespace encoding::double_byte
