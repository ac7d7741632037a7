// Double-byte code pages (932, 936, 949, 950 ...): a character is one byte,
// or a lead byte and one more. What each byte means alone, and what each
// pair that begins with a lead byte means, was asked of iconv when the code
// page was opened; the conversion itself only looks at tables.
//
// The rules are iconv's, so that both ways give the same text: a lead byte
// whose pair is no character becomes U+FFFD and the byte after it is read
// afresh; a lead byte at the very end becomes U+FFFD.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/posix/code_pages/code_page_kinds.h"

namespace posix {

namespace {

// A pair table holds the code unit of each pair, or one of two values that
// no pair can mean on its own, both in the low-surrogate range.
constexpr char16_t kNoPair = 0xDFFF;    // the lead byte stands alone
constexpr char16_t kAskIconv = 0xDFFE;  // not one code unit (more characters, or a pair of
                                        // surrogates): asked of iconv each time

// Whether an entry is the code unit itself: neither of the two above, nor
// any other surrogate.
constexpr bool IsUnit(char16_t entry) { return static_cast<char16_t>(entry - 0xD800) >= 0x800; }

class DoubleByteCodePage final : public CodePage {
 public:
  DoubleByteCodePage(std::string charset, const std::array<char16_t, 256>& single,
                     const std::array<bool, 256>& lead, std::unique_ptr<IconvConverter> to_wide,
                     std::unique_ptr<IconvConverter> from_wide, bool runs)
      : CodePage(Kind::kDoubleByte, std::move(charset)),
        single_(single),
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
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    return wide != nullptr ? Run<true>(text, length, wide, room, replaced)
                           : Run<false>(text, length, nullptr, 0, replaced);
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // A byte that begins no pair ends a character wherever the walk from the
    // start stood: it is a character of its own or the second byte of a
    // pair. So the walk may start behind the last such byte, and steps over
    // a pair exactly where the conversion takes one.
    std::size_t i = length;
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

  template <bool kWrite>
  std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                  std::size_t room, bool* replaced) const {
    const char16_t* const pairs = pairs_.data();
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    while (i + 1 < length) {
      // Characters of one unit each, the usual thing: no byte gives more
      // units than it takes, so up to `stop` none needs a look at the room.
      std::size_t stop = length - 1;
      if constexpr (kWrite) stop = std::min(stop, i + (room - units));
      while (i < stop) {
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
      if (i + 1 >= length) break;
      const unsigned char byte = text[i];
      if (const std::uint32_t row = row_[byte]; row != 0) {
        // Pairs that are one code unit each, the usual thing in a text of
        // double-byte characters: one look-up each.
        const char16_t entry = pairs[row + text[i + 1]];
        if (IsUnit(entry)) {
          if constexpr (kWrite) {
            if (units == room) return kNoRoom;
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
            if (room - units < count) return kNoRoom;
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
      } else {
        bad = bad || single_[byte] == kReplacement;
      }
      if constexpr (kWrite) {
        if (units == room) return kNoRoom;
        wide[units] = single_[byte];  // U+FFFD for a lead byte
      }
      ++units;
      ++i;
    }
    if (i < length) {
      // The last byte alone; a lead byte there has no pair.
      bad = bad || single_[text[i]] == kReplacement;
      if constexpr (kWrite) {
        if (units == room) return kNoRoom;
        wide[units] = single_[text[i]];
      }
      ++units;
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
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
  std::unique_ptr<IconvConverter> to_wide_;
  std::unique_ptr<IconvConverter> from_wide_;
};

}  // namespace

std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide,
                                                 bool runs) {
  return std::make_unique<DoubleByteCodePage>(std::move(charset), single, lead,
                                              std::move(to_wide), std::move(from_wide), runs);
}

}  // namespace posix
