// EUC-JP's tables as this system's iconv reads them: what each byte 80-FF
// means alone, the half-width katakana behind 8E, the JIS X 0208 pairs
// (A1-FE A1-FE) and the JIS X 0212 pairs behind 8F. Made by
// tools/euc_jp_tables.cpp while the program is built, which the decoder
// then carries (euc_jp_tables.inc); a build for another processor, which
// cannot run the tool, makes them with the same function when EUC-JP is
// first opened.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

namespace encoding::euc_jp {

// The 94 byte values A1-FE, the rows and cells of the JIS planes.
constexpr unsigned kFirst = 0xA1;
constexpr unsigned kCells = 94;
constexpr char16_t kNone = 0xFFFD;

constexpr bool InPlane(unsigned byte) { return byte - kFirst < kCells; }

// kNone wherever iconv has no character. `single` is kNone at 8E, 8F and
// A0-FF: no byte there is a character alone.
struct Tables {
  char16_t single[128];               // the bytes 80-FF
  char16_t kana[kCells];              // 8E and the byte A1-FE behind it
  char16_t jis0208[kCells * kCells];  // by (lead - A1) * 94 + (trail - A1)
  char16_t jis0212[kCells * kCells];  // the two bytes behind 8F, likewise
};

namespace internal {

// What iconv makes of `length` bytes alone: the one UTF-16 unit of one
// character, kNone when it has none, 0 when it gives anything else.
inline char16_t OneCharacter(iconv_t cd, const unsigned char* bytes, std::size_t length) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in_bytes[4];
  for (std::size_t i = 0; i < length; ++i) in_bytes[i] = static_cast<char>(bytes[i]);
  char* in = in_bytes;
  std::size_t in_left = length;
  unsigned char out_bytes[16];
  char* out = reinterpret_cast<char*>(out_bytes);
  std::size_t out_left = sizeof out_bytes;
  if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) return kNone;
  if (sizeof out_bytes - out_left != 4) return 0;
  const char32_t character = out_bytes[0] | out_bytes[1] << 8 | out_bytes[2] << 16 |
                             static_cast<char32_t>(out_bytes[3]) << 24;
  if (character > 0xFFFF || (character >= 0xD800 && character < 0xE000) || character == kNone) {
    return 0;
  }
  return static_cast<char16_t>(character);
}

inline std::string Hex(const unsigned char* bytes, std::size_t length) {
  std::string text;
  char two[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    text += two;
  }
  return text;
}

}  // namespace internal

// Fills `tables` from iconv's EUC-JP: empty when done, else why the
// decoder could not read EUC-JP as iconv does (iconv maps a sequence the
// decoder's shapes cannot hold, or gives more than one unit for one).
inline std::string MakeTables(Tables& tables) {
  using internal::OneCharacter;
  const iconv_t cd = iconv_open("UTF-32LE", "EUC-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv has no EUC-JP";
  std::string why;
  auto take = [&](const unsigned char* bytes, std::size_t length, bool may_map, char16_t* into) {
    const char16_t unit = OneCharacter(cd, bytes, length);
    if (unit == 0) {
      why = internal::Hex(bytes, length) + " is not one UTF-16 unit in iconv";
    } else if (unit != kNone && !may_map) {
      why = "iconv maps " + internal::Hex(bytes, length) + ", which the decoder cannot read";
    } else if (into != nullptr) {
      *into = unit;
    }
  };
  for (unsigned value = 0; value < 0x80 && why.empty(); ++value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    if (OneCharacter(cd, &byte, 1) != value) {
      why = "iconv's EUC-JP is no ASCII at " + internal::Hex(&byte, 1);
    }
  }
  for (unsigned value = 0x80; value < 0x100 && why.empty(); ++value) {
    const unsigned char byte = static_cast<unsigned char>(value);
    const bool lead = value == 0x8E || value == 0x8F || value >= 0xA0;
    tables.single[value - 0x80] = kNone;
    take(&byte, 1, !lead, &tables.single[value - 0x80]);
    // Every pair iconv maps begins with 8E or a byte A1-FE and ends with
    // one A1-FE.
    for (unsigned trail = 0; trail < 0x100 && why.empty() && lead && value != 0x8F; ++trail) {
      const unsigned char pair[2] = {byte, static_cast<unsigned char>(trail)};
      const bool mapped = (value == 0x8E || InPlane(value)) && InPlane(trail);
      const unsigned cell = trail - kFirst;
      char16_t* into = !mapped           ? nullptr
                       : value == 0x8E ? &tables.kana[cell]
                                       : &tables.jis0208[(value - kFirst) * kCells + cell];
      take(pair, 2, mapped, into);
    }
  }
  for (unsigned first = 0; first < 0x100 && why.empty(); ++first) {
    for (unsigned second = 0; second < 0x100 && why.empty(); ++second) {
      const unsigned char triple[3] = {0x8F, static_cast<unsigned char>(first),
                                       static_cast<unsigned char>(second)};
      const bool mapped = InPlane(first) && InPlane(second);
      take(triple, 3, mapped,
           mapped ? &tables.jis0212[(first - kFirst) * kCells + second - kFirst] : nullptr);
    }
  }
  iconv_close(cd);
  return why;
}

}  // namespace encoding::euc_jp
