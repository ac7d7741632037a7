// The kernels one byte at a time, for any processor: the one the others are
// checked against. The files of the other instruction sets take these
// shapes. Below them the portable way, in plain C++ a word of 8 bytes at a
// time, which a processor without vector instructions converts with.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Word at a time: 8 bytes in a 64-bit integer, in the processor's own
// byte order.
namespace swar {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline std::uint64_t Load(const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Which byte of a word's text comes first among those `high` (not zero)
// has bits of.
inline std::size_t FirstMarked(std::uint64_t high) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(high)) >> 3;
#else
  return static_cast<std::size_t>(__builtin_ctzll(high)) >> 3;
#endif
}

// Four bytes as four code units: each byte moved to the low half of its
// own 16-bit lane, which stores as units in either byte order.
inline std::uint64_t Spread(std::uint32_t bytes) {
  std::uint64_t lanes = bytes;
  lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFu;
  return (lanes | lanes << 8) & 0x00FF00FF00FF00FFu;
}

// The 8 bytes of `word` as 8 units at `wide`.
inline void Widen(std::uint64_t word, char16_t* wide) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::uint64_t first = Spread(static_cast<std::uint32_t>(word >> 32));
  const std::uint64_t second = Spread(static_cast<std::uint32_t>(word));
#else
  const std::uint64_t first = Spread(static_cast<std::uint32_t>(word));
  const std::uint64_t second = Spread(static_cast<std::uint32_t>(word >> 32));
#endif
  std::memcpy(wide, &first, sizeof first);
  std::memcpy(wide + 4, &second, sizeof second);
}

}  // namespace swar

struct PortableKernels : BaselineKernels {
  static std::size_t WidenAscii(const unsigned char* text, std::size_t length, char16_t* wide) {
    std::size_t done = 0;
    for (; length - done >= 8; done += 8) {
      const std::uint64_t word = swar::Load(text + done);
      const std::uint64_t high = word & swar::kHighBits;
      // The whole word is widened: `wide` has room for `length` units, and
      // those behind the run's end are not counted.
      swar::Widen(word, wide + done);
      if (high != 0) return done + swar::FirstMarked(high);
    }
    return done + BaselineKernels::WidenAscii(text + done, length - done, wide + done);
  }

  static std::size_t CountAscii(const unsigned char* text, std::size_t length) {
    std::size_t done = 0;
    for (; length - done >= 8; done += 8) {
      const std::uint64_t high = swar::Load(text + done) & swar::kHighBits;
      if (high != 0) return done + swar::FirstMarked(high);
    }
    return done + BaselineKernels::CountAscii(text + done, length - done);
  }
};

// UTF-8 the portable way: words of ASCII widened whole, and every other
// character read from its lead byte and the three after it, the ill-formed
// and the four-byte ones by one table row and arithmetic without a branch on
// what the bytes are: a well-formed sequence whole, or its maximal subpart
// as one U+FFFD, as the byte-wise decoder reads them.
namespace portable {

// What a byte begins.
struct Lead {
  std::uint8_t continuations;  // 0 for ASCII and for a byte that begins nothing
  std::uint8_t low;            // the first continuation byte's range
  std::uint8_t span;
  std::uint8_t payload;        // the lead's bits of the character
  std::uint8_t shift;          // the right shift that drops the bytes it lacks
  std::uint8_t begins;         // 1 for ASCII and a lead byte
};

inline constexpr auto kLeads = [] {
  std::array<Lead, 256> leads{};
  for (int byte = 0; byte < 0x100; ++byte) {
    Lead lead{0, 0, 0, 0, 18, 0};
    auto take = [&](int continuations, int low, int high) {
      lead.continuations = static_cast<std::uint8_t>(continuations);
      lead.low = static_cast<std::uint8_t>(low);
      lead.span = static_cast<std::uint8_t>(high - low);
      lead.payload = static_cast<std::uint8_t>(continuations == 0 ? 0x7F : 0x3F >> continuations);
      lead.shift = static_cast<std::uint8_t>(6 * (3 - continuations));
      lead.begins = 1;
    };
    // Overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded surrogates
    // (ED A0..BF) and values beyond U+10FFFF (F4 90.., F5..) are kept out
    // by the ranges.
    if (byte < 0x80) take(0, 0, 0);
    if (byte >= 0xC2 && byte < 0xE0) take(1, 0x80, 0xBF);
    if (byte == 0xE0) take(2, 0xA0, 0xBF);
    if ((byte > 0xE0 && byte < 0xF0) && byte != 0xED) take(2, 0x80, 0xBF);
    if (byte == 0xED) take(2, 0x80, 0x9F);
    if (byte == 0xF0) take(3, 0x90, 0xBF);
    if (byte > 0xF0 && byte < 0xF4) take(3, 0x80, 0xBF);
    if (byte == 0xF4) take(3, 0x80, 0x8F);
    leads[byte] = lead;
  }
  return leads;
}();

// What the byte at `at` (with three after it to read) begins: how many of
// the bytes after it it takes, whether that is a whole character, and the
// character, U+FFFD where it is not.
struct Begun {
  unsigned take1, take2, take3;
  bool whole;
  std::uint32_t character;
};

inline Begun Begin(const unsigned char* at) {
  const Lead& lead = kLeads[at[0]];
  const unsigned b1 = at[1];
  const unsigned b2 = at[2];
  const unsigned b3 = at[3];
  Begun begun;
  begun.take1 = (lead.continuations >= 1) &
                (static_cast<unsigned char>(b1 - lead.low) <= lead.span);
  begun.take2 = begun.take1 & (lead.continuations >= 2) & ((b2 & 0xC0) == 0x80);
  begun.take3 = begun.take2 & (lead.continuations >= 3) & ((b3 & 0xC0) == 0x80);
  begun.whole = lead.begins &
                (1 + begun.take1 + begun.take2 + begun.take3 == lead.continuations + 1u);
  const std::uint32_t bits = static_cast<std::uint32_t>(at[0] & lead.payload) << 18 |
                             (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F);
  // By a mask, not a choice: compilers make a branch of that, which text
  // that is no UTF-8 mispredicts.
  const std::uint32_t keep = 0u - static_cast<std::uint32_t>(begun.whole);
  begun.character = (bits >> lead.shift & keep) | (0xFFFDu & ~keep);
  return begun;
}

// A character as one unit, or beyond U+FFFF as its high surrogate and its
// low one; both places written. How many units.
inline std::size_t Store(std::uint32_t character, char16_t* wide) {
  const std::uint32_t pair = character > 0xFFFF;
  const std::uint32_t high = 0xD7C0 + (character >> 10);
  wide[0] = static_cast<char16_t>(character ^ ((character ^ high) & (0u - pair)));
  wide[1] = static_cast<char16_t>(0xDC00 | (character & 0x3FF));
  return 1 + pair;
}

// Bit k of the result for byte k of `word`'s text, from the top bit of
// each byte of a word `Little` loaded.
inline std::uint32_t Mask(std::uint64_t marks) {
  return static_cast<std::uint32_t>(((marks >> 7) * 0x0102040810204080u) >> 56);
}

// 8 bytes with the first in the low byte, whatever the processor's order.
inline std::uint64_t Little(const unsigned char* at) {
  std::uint64_t word = swar::Load(at);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The top bit of each byte that is `value`.
inline std::uint64_t Equal(std::uint64_t word, std::uint8_t value) {
  const std::uint64_t x = word ^ (0x0101010101010101u * value);
  return ~(((x & 0x7F7F7F7F7F7F7F7Fu) + 0x7F7F7F7F7F7F7F7Fu) | x) & swar::kHighBits;
}

inline std::uint64_t Continues(std::uint64_t word) { return word & ~(word << 1) & swar::kHighBits; }

// The 8 bytes at `at` (which has 11 to read) at once, as bit masks: which
// leads take one, two and three continuation bytes, and which bytes are a
// whole character where they begin one. The lead's ranges keep out overlong
// forms, encoded surrogates and values beyond U+10FFFF.
struct Takes {
  std::uint32_t take1, take2, take3, whole;
};

inline Takes Classify(const unsigned char* at) {
  const std::uint64_t w = Little(at);
  const std::uint64_t w1 = Little(at + 1);
  const std::uint64_t lead = w & (w << 1) & swar::kHighBits;  // C0 and up
  const std::uint64_t from3 = lead & (w << 2);                 // E0 and up
  const std::uint64_t from4 = from3 & (w << 3);                // F0 and up
  // The second byte's bits 5 and 4, at the top of their bytes.
  const std::uint64_t b1_bit5 = (w1 << 2) & swar::kHighBits;
  const std::uint64_t b1_bit54 = b1_bit5 | ((w1 << 3) & swar::kHighBits);
  // F5 to FF: a low nibble of 5 and up.
  const std::uint64_t beyond =
      from4 & (((w & 0x0F0F0F0F0F0F0F0Fu) + 0x7B7B7B7B7B7B7B7Bu) & swar::kHighBits);
  const std::uint64_t refused =
      Equal(w & 0xFEFEFEFEFEFEFEFEu, 0xC0) | beyond | (Equal(w, 0xE0) & ~b1_bit5) |
      (Equal(w, 0xED) & b1_bit5) | (Equal(w, 0xF0) & ~b1_bit54) | (Equal(w, 0xF4) & b1_bit54);
  const std::uint64_t take1 = lead & Continues(w1) & ~refused;
  const std::uint64_t take2 = take1 & from3 & Continues(Little(at + 2));
  const std::uint64_t take3 = take2 & from4 & Continues(Little(at + 3));
  const std::uint64_t whole =
      (~w & swar::kHighBits) | (take1 & ~from3) | (take2 & ~from4) | take3;
  return {Mask(take1), Mask(take2), Mask(take3), Mask(whole)};
}

// The units of the 8 bytes at `at` (which has 12 to read), classified as
// `takes`, with `starts` the bytes no lead before them takes: a unit for
// each start, two for a character of four bytes, U+FFFD for what is no
// whole character. Writes up to 10 units at wide + *units (kWrite). No
// branch on the bytes: each place is written and counted by masks.
template <bool kWrite>
inline void Word(const unsigned char* at, const Takes& takes, std::uint32_t starts,
                 char16_t* wide, std::size_t* units) {
  if constexpr (!kWrite) {
    // A character of four bytes, whole, is two units.
    *units += static_cast<std::size_t>(__builtin_popcount(starts) +
                                       __builtin_popcount(takes.take3 & starts));
    return;
  }
  std::size_t count = *units;
  // The starts of characters beyond ASCII, whole.
  const std::uint32_t others = starts & takes.whole & Mask(Little(at) & swar::kHighBits);
  if ((others & (others - 1)) == 0 && (others & takes.take3) == 0) {
    // At most one character but ASCII begins here, of two or three bytes,
    // as in text that is no UTF-8: each start is its byte or U+FFFD, or
    // the character in its place (place 8, which is no place, where there
    // is none), chosen by masks.
    const int place = std::countr_zero(others | 0x100u);
    const Lead& lead = kLeads[at[place]];
    const std::uint32_t bits = static_cast<std::uint32_t>(at[place] & lead.payload) << 18 |
                               (at[place + 1] & 0x3Fu) << 12 | (at[place + 2] & 0x3Fu) << 6 |
                               (at[place + 3] & 0x3Fu);
    const std::uint32_t character = bits >> lead.shift;
    for (int k = 0; k < 8; ++k) {
      const std::uint32_t byte = at[k];
      std::uint32_t unit = byte ^ ((byte ^ 0xFFFDu) & (0u - (byte >> 7)));
      unit ^= (unit ^ character) & (0u - static_cast<std::uint32_t>(k == place));
      wide[count] = static_cast<char16_t>(unit);
      count += (starts >> k) & 1;
    }
  } else {
    for (int k = 0; k < 8; ++k) {
      const Lead& lead = kLeads[at[k]];
      const std::uint32_t bits = static_cast<std::uint32_t>(at[k] & lead.payload) << 18 |
                                 (at[k + 1] & 0x3Fu) << 12 | (at[k + 2] & 0x3Fu) << 6 |
                                 (at[k + 3] & 0x3Fu);
      const std::uint32_t keep = 0u - ((takes.whole >> k) & 1);
      const std::uint32_t character = (bits >> lead.shift & keep) | (0xFFFDu & ~keep);
      const std::size_t stored = Store(character, wide + count);
      count += stored & (0 - static_cast<std::size_t>((starts >> k) & 1));
    }
  }
  *units = count;
}

// How many bits a byte has set: a look-up, where the processor may have no
// instruction for it.
inline constexpr auto kBitsSet = [] {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    bits[byte] = static_cast<std::uint8_t>(std::popcount(byte));
  }
  return bits;
}();

// The units of `text`, written at `wide` (kWrite) with room for `room`
// units, which the caller has found enough; `invalid` (optional) gets the
// bytes that became U+FFFD, counted on the way.
template <bool kWrite>
inline std::size_t Utf8Run(const unsigned char* text, std::size_t length, char16_t* wide,
                           std::size_t room, bool* replaced, std::size_t* invalid = nullptr) {
  std::size_t i = 0;
  std::size_t units = 0;
  bool bad = false;
  std::size_t bad_bytes = 0;
  // Text that is no UTF-8 goes word by word, classified at once without a
  // branch on its bytes, from its first ill-formed character until two
  // words in a row hold nothing ill-formed; other text a character at a
  // time.
  bool ill_formed = false;
  int well_formed_words = 0;  // in words, those in a row with nothing ill-formed
  std::uint32_t taken = 0;  // in words: bit k, byte k of the next word taken already
  // A round reads up to 12 bytes and writes up to 10 units.
  constexpr std::size_t kReach = 16;
  while (length - i >= kReach && (!kWrite || room - units >= kReach)) {
    const std::uint64_t word = swar::Load(text + i);
    const std::uint64_t high = word & swar::kHighBits;
    if (ill_formed) {
      const Takes takes = Classify(text + i);
      const std::uint32_t starts =
          ~(taken | takes.take1 << 1 | takes.take2 << 2 | takes.take3 << 3) & 0xFF;
      Word<kWrite>(text + i, takes, starts, wide, &units);
      // The starts that are no whole character, and the bytes each takes
      // (one that takes three continuation bytes is whole).
      const std::uint32_t broken = starts & ~takes.whole;
      const std::uint32_t broken_bytes =
          broken | (takes.take1 & broken) << 1 | (takes.take2 & broken) << 2;
      bad_bytes += kBitsSet[broken_bytes & 0xFF] + kBitsSet[broken_bytes >> 8];
      taken = (taken | takes.take1 << 1 | takes.take2 << 2 | takes.take3 << 3) >> 8;
      i += 8;
      well_formed_words = (starts & ~takes.whole) == 0 ? well_formed_words + 1 : 0;
      if (well_formed_words == 2) {
        // Well-formed again: on a character at a time, behind the bytes
        // the last word's character takes.
        i += static_cast<std::size_t>(std::countr_one(taken));
        taken = 0;
        ill_formed = false;
      }
      continue;
    }
    // ASCII first only where the text is at ASCII: text of other scripts
    // goes from character to character.
    if (text[i] < 0x80) {
      if constexpr (kWrite) swar::Widen(word, wide + units);
      const std::size_t ascii = high == 0 ? 8 : swar::FirstMarked(high);
      i += ascii;
      units += ascii;
      if (ascii == 8) continue;
    }
    const unsigned char* at = text + i;
    const Lead& lead = kLeads[at[0]];
    const bool first_fits = static_cast<unsigned char>(at[1] - lead.low) <= lead.span;
    // The well-formed characters, nearly all text that is not ASCII, by a
    // branch that such text predicts.
    if (lead.continuations == 2 && first_fits && (at[2] & 0xC0) == 0x80) {
      if constexpr (kWrite) {
        wide[units] = static_cast<char16_t>((at[0] & 0x0F) << 12 | (at[1] & 0x3F) << 6 |
                                            (at[2] & 0x3F));
      }
      i += 3;
      units += 1;
      continue;
    }
    if (lead.continuations == 1 && (at[1] & 0xC0) == 0x80) {
      if constexpr (kWrite) wide[units] = static_cast<char16_t>((at[0] & 0x1F) << 6 | (at[1] & 0x3F));
      i += 2;
      units += 1;
      continue;
    }
    if (lead.continuations == 3 && first_fits && (at[2] & 0xC0) == 0x80 &&
        (at[3] & 0xC0) == 0x80) {
      if constexpr (kWrite) {
        const std::uint32_t character = (at[0] & 0x07u) << 18 | (at[1] & 0x3Fu) << 12 |
                                        (at[2] & 0x3Fu) << 6 | (at[3] & 0x3Fu);
        Store(character, wide + units);
      }
      i += 4;
      units += 2;
      continue;
    }
    const Begun begun = Begin(at);
    const std::size_t begun_bytes = 1 + begun.take1 + begun.take2 + begun.take3;
    i += begun_bytes;
    if constexpr (kWrite) {
      units += Store(begun.character, wide + units);
    } else {
      units += 1 + (begun.character > 0xFFFF);
    }
    if (!begun.whole) {
      bad = true;
      bad_bytes += begun_bytes;
      ill_formed = true;
      well_formed_words = 0;
    }
  }
  // The rest, fewer than kReach bytes or units to come, a character at a
  // time through a copy with zero bytes behind it, which are ASCII: a
  // character the text cuts off is a maximal subpart there. Fewer than
  // kReach units take at most three bytes each, after the up to three
  // bytes taken already.
  constexpr std::size_t kRest = 3 * kReach + 3;
  unsigned char rest[kRest + 4] = {};
  const std::size_t left = length - i;
  if (left > kRest) return kNoRoom;  // not reached: the units fit
  std::memcpy(rest, text + i, left);
  char16_t pair[2];
  for (std::size_t at = static_cast<std::size_t>(std::countr_one(taken)); at < left;) {
    const Begun begun = Begin(rest + at);
    const std::size_t begun_bytes = 1 + begun.take1 + begun.take2 + begun.take3;
    at += begun_bytes;
    bad |= !begun.whole;
    bad_bytes += begun.whole ? 0 : begun_bytes;
    const std::size_t count = Store(begun.character, pair);
    if constexpr (kWrite) {
      if (room - units < count) return kNoRoom;
      std::memcpy(wide + units, pair, count * sizeof(char16_t));
    }
    units += count;
  }
  if (replaced != nullptr) *replaced = bad;
  if (invalid != nullptr) *invalid = bad_bytes;
  return units;
}

inline std::size_t Utf8Units(const unsigned char* text, std::size_t length, bool* replaced) {
  return Utf8Run<false>(text, length, nullptr, 0, replaced);
}

inline std::size_t Utf8Convert(const unsigned char* text, std::size_t length, char16_t* wide,
                               std::size_t room, bool* replaced, std::size_t* invalid = nullptr) {
  // No text has more units than bytes; with room for fewer, whether they
  // fit is asked first, so that nothing is written when they do not.
  if (room < length && Utf8Units(text, length, nullptr) > room) return kNoRoom;
  return Utf8Run<true>(text, length, wide, room, replaced, invalid);
}

}  // namespace portable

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
