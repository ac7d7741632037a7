// UTF-8 by a decoder of our own: runs of ASCII are widened 16 bytes at a
// time, and anything that is no well-formed UTF-8 becomes one U+FFFD per
// maximal subpart, the replacement the Unicode standard recommends. An
// overlong form, an encoded surrogate, a value beyond U+10FFFF and a
// truncated sequence are all caught by the byte ranges of unicode::Utf8LeadOf.
//
// Well-formed text goes through the vector steps (utf8_vector.cpp): a check
// that also counts, then a check-free conversion in fixed 32-byte steps that
// writes characters of four bytes as both surrogates in the same step. AVX2
// is chosen at run time from what the C library found at start-up
// (cpu_features.cpp). In a text with something ill-formed, its well-formed
// stretches still go through the steps, and only the 64 bytes around what is
// wrong are read one character at a time, without a branch on the character's
// kind, each stretch ending where no maximal subpart is cut. The size query
// keeps its verdict with a copy of the bytes, so the conversion of the same
// bytes that follows compares them instead of checking again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/posix/code_pages/code_page_kinds.h"
#include "platform/posix/code_pages/utf8_vector.h"
#include "platform/text_rules/utf8.h"

namespace posix {

namespace {

// One sequence read from text[0] (not ASCII). An ill-formed sequence is
// its maximal subpart: the lead byte and the continuation bytes that fit,
// or the lone byte that begins no sequence.
struct Sequence {
  std::size_t length;
  char32_t character;  // U+FFFD when ill-formed
  bool ill_formed;
};

Sequence ReadSequence(const unsigned char* text, std::size_t length) {
  const unicode::Utf8Lead lead = unicode::Utf8LeadOf(text[0]);
  if (lead.continuations < 0) return {1, kReplacement, true};
  char32_t value = text[0] & (0x3F >> lead.continuations);
  std::size_t taken = 1;
  for (int k = 0; k < lead.continuations; ++k, ++taken) {
    if (taken == length) return {taken, kReplacement, true};
    const unsigned char next = text[taken];
    const unsigned char low = k == 0 ? lead.low : 0x80;
    const unsigned char high = k == 0 ? lead.high : 0xBF;
    if (next < low || next > high) return {taken, kReplacement, true};
    value = (value << 6) | (next & 0x3F);
  }
  return {taken, value, false};
}

// What a byte begins, for the reader without branches below: the bytes of
// its character (0: it begins none), the range of the second, and what
// each byte gives the value: its payload mask and place.
struct Lead {
  std::uint8_t bytes;
  std::uint8_t low;
  std::uint8_t high;
  std::uint8_t mask[4];
  std::uint8_t shift[3];
};

constexpr std::array<Lead, 256> kLeads = [] {
  std::array<Lead, 256> table{};
  for (int value = 0; value < 256; ++value) {
    const unicode::Utf8Lead lead = unicode::Utf8LeadOf(static_cast<unsigned char>(value));
    const int bytes = lead.continuations + 1;
    Lead& entry = table[value];
    entry.bytes = static_cast<std::uint8_t>(bytes);
    entry.low = lead.low;
    entry.high = lead.high;
    constexpr std::uint8_t kFirst[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    entry.mask[0] = kFirst[bytes];
    for (int k = 1; k < 4; ++k) entry.mask[k] = k < bytes ? 0x3F : 0;
    for (int k = 0; k < 3; ++k) {
      entry.shift[k] = static_cast<std::uint8_t>(k < bytes - 1 ? 6 * (bytes - 1 - k) : 0);
    }
  }
  return table;
}();

class Utf8CodePage final : public CodePage {
 public:
  explicit Utf8CodePage(bool vectors)
      : CodePage(Kind::kUtf8, "UTF-8"), vectors_(vectors && utf8_vector::Available()) {}

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    // Well-formed text, nearly all text there is, is checked and counted
    // 32 bytes at a time, and then converted without checks; the rest goes
    // byte by byte, which knows the replacements.
    if (vectors_) {
      const std::size_t units = WellFormedUnits(text, length, wide == nullptr);
      if (units != utf8_vector::kIllFormed) {
        if (replaced != nullptr) *replaced = false;
        if (wide == nullptr) return units;
        if (units > room) return kNoRoom;
        utf8_vector::DecodeWellFormed(text, length, wide, units);
        return units;
      }
      return Stretches(text, length, wide, room, replaced);
    }
    return wide != nullptr ? Run<true>(text, length, wide, room, replaced)
                           : Run<false>(text, length, nullptr, 0, replaced);
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    return unicode::Utf8IncompleteTail(text, length);
  }

 protected:
  std::size_t EncodeOne(char32_t c, char* out) const override {
    if (c < 0x80) {
      out[0] = static_cast<char>(c);
      return 1;
    }
    if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      return 2;
    }
    if (c < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }

 private:
  // A text is converted in two calls, the first asking the size and the
  // second converting the same bytes: the first one's verdict is kept with
  // a copy of the bytes, so the second compares instead of checking again.
  struct Verdict {
    std::size_t length = 0;
    std::size_t units = utf8_vector::kIllFormed;
    unsigned char bytes[2048];
  };

  static std::size_t WellFormedUnits(const unsigned char* text, std::size_t length, bool keep) {
    thread_local Verdict last;
    if (!keep && length == last.length && length != 0 &&
        std::memcmp(text, last.bytes, length) == 0) {
      return last.units;
    }
    const std::size_t units = utf8_vector::WellFormedUnits(text, length);
    if (keep && length <= sizeof last.bytes) {
      last.length = length;
      last.units = units;
      std::memcpy(last.bytes, text, length);
    }
    return units;
  }

  // Bytes the byte-wise decoder takes at a time, between the stretches the
  // vector steps find well-formed.
  static constexpr std::size_t kIllFormedStretch = 64;

  // A text with something ill-formed in it: its well-formed stretches go
  // through the vector steps, and only the bytes around what is wrong go
  // byte by byte. A stretch ends before a byte that continues no
  // character, or behind four continuation bytes in a row, so none cuts a
  // maximal subpart in two: the replacements are the same as for the text
  // at once.
  static std::size_t Stretches(const unsigned char* text, std::size_t length, char16_t* wide,
                               std::size_t room, bool* replaced) {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    while (i < length) {
      std::size_t good_units = 0;
      const std::size_t good = utf8_vector::WellFormedPrefix(text + i, length - i, &good_units);
      if (good > 0) {
        if (wide != nullptr) {
          if (room - units < good_units) return kNoRoom;
          utf8_vector::DecodeWellFormed(text + i, good, wide + units, good_units);
        }
        i += good;
        units += good_units;
        if (i == length) break;
      }
      std::size_t end = std::min(length, i + kIllFormedStretch);
      if (end < length) {
        std::size_t cut = end;
        for (int back = 0; back < 3 && (text[cut] & 0xC0) == 0x80; ++back) --cut;
        if ((text[cut] & 0xC0) != 0x80) end = cut;
      }
      bool stretch_bad = false;
      const std::size_t stretch =
          wide != nullptr ? Mixed<true>(text + i, end - i, wide + units, room - units, &stretch_bad)
                          : Mixed<false>(text + i, end - i, nullptr, 0, &stretch_bad);
      if (stretch == kNoRoom) return kNoRoom;
      bad = bad || stretch_bad;
      i = end;
      units += stretch;
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // Bytes that may be anything, such as bytes that are no text at all: each
  // character, or maximal subpart, is read without a branch on what it is,
  // which in such bytes would go wrong about every other time. The last
  // three bytes, which a character read here could reach beyond, are left
  // to the byte-wise reader.
  template <bool kWrite>
  static std::size_t Mixed(const unsigned char* text, std::size_t length, char16_t* wide,
                           std::size_t room, bool* replaced) {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    if (length >= 4) {
      // No character gives more units than it takes bytes: up to `stop`
      // two more units always have room.
      std::size_t stop = length - 3;
      if constexpr (kWrite) stop = room - units < 2 ? 0 : std::min(stop, room - 1);
      while (i < stop) {
        const std::uint32_t b0 = text[i];
        const std::uint32_t b1 = text[i + 1];
        const std::uint32_t b2 = text[i + 2];
        const std::uint32_t b3 = text[i + 3];
        const Lead& lead = kLeads[b0];
        const std::uint32_t bytes = lead.bytes;
        const std::uint32_t ok1 = (bytes >= 2) & (b1 >= lead.low) & (b1 <= lead.high);
        const std::uint32_t ok2 = ok1 & (bytes >= 3) & ((b2 & 0xC0) == 0x80);
        const std::uint32_t ok3 = ok2 & (bytes >= 4) & ((b3 & 0xC0) == 0x80);
        const std::uint32_t taken = 1 + ok1 + ok2 + ok3;
        const std::uint32_t valid = taken == bytes;
        std::uint32_t value = (b0 & lead.mask[0]) << lead.shift[0] |
                              (b1 & lead.mask[1]) << lead.shift[1] |
                              (b2 & lead.mask[2]) << lead.shift[2] | (b3 & lead.mask[3]);
        value ^= (value ^ 0xFFFD) & (valid - 1);
        const std::uint32_t four = value >> 16 != 0;
        const std::uint32_t high = 0xD800 + ((value - 0x10000) >> 10);
        if constexpr (kWrite) {
          wide[units] = static_cast<char16_t>(value ^ ((value ^ high) & (0 - four)));
          wide[units + 1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
        }
        units += 1 + four;
        bad |= valid == 0;
        i += taken;
      }
    }
    bool rest_bad = false;
    const std::size_t rest =
        kWrite ? Run<true>(text + i, length - i, wide + units, room - units, &rest_bad)
               : Run<false>(text + i, length - i, nullptr, 0, &rest_bad);
    if (rest == kNoRoom) return kNoRoom;
    if (replaced != nullptr) *replaced = bad || rest_bad;
    return units + rest;
  }

  // One loop for the size query and the conversion, so that both count
  // alike.
  template <bool kWrite>
  static std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                         std::size_t room, bool* replaced) {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    while (i < length) {
      const unsigned char byte = text[i];
      if (byte < 0x80) {
        // One byte of ASCII before something else, as often in text that
        // is no UTF-8 at all, without a run's set-up.
        if (length - i >= 2 && text[i + 1] >= 0x80) {
          if constexpr (kWrite) {
            if (units == room) return kNoRoom;
            wide[units] = byte;
          }
          ++units;
          ++i;
          continue;
        }
        std::size_t ascii;
        if constexpr (kWrite) {
          ascii = WidenAscii(text + i, std::min(length - i, room - units), wide + units);
          if (ascii == 0) return kNoRoom;
        } else {
          ascii = CountAscii(text + i, length - i);
        }
        i += ascii;
        units += ascii;
        continue;
      }
      // The well-formed two- and three-byte forms, which make up nearly all
      // text that is not ASCII, are read here; the rest below.
      char32_t character = 0;
      std::size_t taken = 0;
      if (byte < 0xC2 || byte > 0xF4) {
        // A byte that begins no character: a maximal subpart of its own.
        character = kReplacement;
        taken = 1;
        bad = true;
      } else if (byte < 0xE0) {
        character = kReplacement;
        taken = 1;
        if (length - i >= 2 && (text[i + 1] & 0xC0) == 0x80) {
          character = (char32_t{byte} & 0x1F) << 6 | (text[i + 1] & 0x3F);
          taken = 2;
        } else {
          bad = true;  // a lead byte without its continuation
        }
      } else if ((byte & 0xF0) == 0xE0) {
        if (length - i >= 3 && (text[i + 1] & 0xC0) == 0x80 && (text[i + 2] & 0xC0) == 0x80) {
          character = (char32_t{byte} & 0x0F) << 12 | (char32_t{text[i + 1]} & 0x3F) << 6 |
                      (text[i + 2] & 0x3F);
          // Not overlong, and no surrogate.
          if (character >= 0x800 && (character & 0xF800) != 0xD800) taken = 3;
        }
      }
      if (taken == 0) {
        const Sequence sequence = ReadSequence(text + i, length - i);
        character = sequence.character;
        taken = sequence.length;
        bad = bad || sequence.ill_formed;
      }
      i += taken;
      if (character <= 0xFFFF) {
        if constexpr (kWrite) {
          if (units == room) return kNoRoom;
          wide[units] = static_cast<char16_t>(character);
        }
        units += 1;
      } else {
        if constexpr (kWrite) {
          if (room - units < 2) return kNoRoom;
          wide[units] = static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
          wide[units + 1] = static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
        }
        units += 2;
      }
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  bool vectors_;
};

}  // namespace

std::unique_ptr<CodePage> MakeUtf8CodePage(bool vectors) {
  return std::make_unique<Utf8CodePage>(vectors);
}

}  // namespace posix
