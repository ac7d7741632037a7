// Double-byte code pages (932, 936, 949, 950 ...): a character is one byte,
// or a lead byte and one more. What each byte means alone, and what each
// pair that begins with a lead byte means, is Windows' table carried in the
// program (windows_code_pages.h), or was asked of iconv when the code page
// was opened (the other standards: BIG5, SHIFT_JIS, EUC-KR ...); the
// conversion itself only looks at tables.
//
// One error rule for all of them, the web's: a lead byte and a byte 80-FF
// that make no character are one U+FFFD; a lead byte before an ASCII byte
// is U+FFFD and the ASCII byte is read as itself (never swallowed); a lead
// byte at the very end is U+FFFD. So a bad pair never changes what the
// bytes behind it mean: a lead byte always takes a byte 80-FF after it.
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
// then gathered sixteen at a time; with AVX2 the characters' pair indexes
// are packed onto such a queue by shuffles and their units looked up one
// after the other (double_byte_avx2.h). A window where
// any character is not one plain unit (a lead byte without its pair, a
// byte the code page does not define, a pair that gives two units) is
// converted again byte by byte, the way that has iconv's rules; so is a
// lead byte at the very end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/double_byte_avx2.h"
#include "platform/encoding/double_byte_tables.h"
#include "platform/encoding/double_byte_windows.h"
#include "platform/encoding/vector_kernels.h"


namespace encoding {

namespace {

using namespace double_byte;

class DoubleByteCodePage final : public CodePage {
 public:
  // `pairs`: each lead byte's 256 pairs in the order of the lead bytes,
  // U+FFFD where a pair is no character; null to ask iconv (`to_wide`).
  // `lookup_pairs`, `lookup_window`: the tables as the conversion reads
  // them (double_byte_tables.h), made by the build; used where they lie.
  // `from_wide` null: opened on the first character written back that is
  // not ASCII.
  DoubleByteCodePage(std::string charset, const std::array<char16_t, 256>& single,
                     const std::array<bool, 256>& lead, const char16_t* pairs,
                     const char16_t* lookup_pairs, const char16_t* lookup_window,
                     std::unique_ptr<IconvConverter> to_wide,
                     std::unique_ptr<IconvConverter> from_wide, Way way)
      : CodePage(std::move(charset)),
        single_(single),
        avx512_(way == Way::kAvx512),
        avx2_(way == Way::kAvx2),
        to_wide_(std::move(to_wide)),
        from_wide_(std::move(from_wide)) {
    const bool runs = way != Way::kByteWise;
    for (int value = 0; value < 0x80; ++value) {
      if (lead[value] || single_[value] != value) ascii_bytes_ = false;
    }
    ascii_ = runs && ascii_bytes_;
    for (int value = 0; value < 0x80; ++value) {
      if (lead[value]) high_leads_ = false;
    }
    // Row 0 is the one of every byte that begins no pair; each lead byte
    // has a row of its own, filled now unless the build made it, so that
    // the conversion never waits for one and looks up a pair with one load.
    const auto leads = static_cast<std::size_t>(std::count(lead.begin(), lead.end(), true));
    if (lookup_pairs == nullptr) made_pairs_.assign((leads + 1) * 256, kNoPair);
    std::uint32_t next = 256;
    for (int value = 0; value < 256; ++value) {
      if (!lead[value]) continue;
      single_[value] = kReplacement;
      row_[value] = next;
      if (lookup_pairs == nullptr && pairs != nullptr) {
        MakePairRow(pairs, made_pairs_.data() + next);
        pairs += 256;
      } else if (lookup_pairs == nullptr) {
        FillRow(static_cast<unsigned char>(value), made_pairs_.data() + next);
      }
      next += 256;
    }
    pairs_ = lookup_pairs != nullptr ? std::span<const char16_t>(lookup_pairs, next)
                                     : std::span<const char16_t>(made_pairs_);
    if (runs) OpenWindows(lead, lookup_pairs != nullptr ? lookup_window : nullptr);
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    return wide != nullptr ? Run<true>(text, length, wide, room, replaced)
                           : Run<false>(text, length, nullptr, 0, replaced);
  }

  Traits traits() const override { return {2, false}; }
  std::string_view converted_by() const override { return "double-byte tables"; }

  // A lead byte and the byte after it when it takes it (a pair, or no
  // character but one U+FFFD for both); any other byte alone, as the
  // conversion takes them.
  Character FirstCharacter(const unsigned char* text, std::size_t length,
                           char16_t* units) const override {
    if (length == 0) return {0, 0};
    if (length >= 2 && row_[text[0]] != 0) {
      const char16_t entry = Pair(text[0], text[1]);
      if (IsUnit(entry)) {
        units[0] = entry;
        return {2, 1};
      }
      if (entry == kAskIconv) return {2, AskIconv(text, units)};
      units[0] = kReplacement;
      return {TakenByLead(text[1]), 1};
    }
    units[0] = single_[text[0]];  // U+FFFD for a lead byte
    return {1, 1};
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // A byte that begins no pair ends a character wherever the walk from the
    // start stood: it is a character of its own or the second byte of a
    // pair. So the walk may start behind the last such byte; from there on
    // every byte is a lead byte, which takes the next one (80-FF) whatever
    // the pair means, so the last waits when their number is odd.
    std::size_t i = length;
    if (!units_.empty()) {
      // In a text of double-byte characters the run of lead bytes may be
      // long: it is looked over 64 bytes at a time.
      while (i >= kWindow) {
        std::uint64_t high;
        const std::uint64_t others =
            ~NativeKernels::BitsInRanges(text + i - kWindow, ranges_, &high);
        if (others != 0) {
          i -= static_cast<std::size_t>(std::countl_zero(others));
          break;
        }
        i -= kWindow;
      }
    }
    while (i > 0 && row_[text[i - 1]] != 0) --i;
    if (high_leads_) return (length - i) % 2;
    while (i + 1 < length) {
      i += row_[text[i]] != 0 ? TakenByLead(text[i], text[i + 1]) : 1;
    }
    return (i + 1 == length && row_[text[i]] != 0) ? 1 : 0;
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    // ASCII is its own byte: switches and the program's texts are written
    // back without iconv.
    if (ascii_bytes_ && character < 0x80) {
      out[0] = static_cast<char>(character);
      return 1;
    }
    std::call_once(from_wide_opened_, [this] {
      if (from_wide_ == nullptr) from_wide_ = IconvConverter::Open(charset(), NativeUtf32Name());
    });
    if (from_wide_ != nullptr) {
      if (const std::size_t count = EncodeThroughIconv(*from_wide_, character, out); count != 0) {
        return count;
      }
    }
    // What the table has and iconv does not (Windows' private-use and C1
    // characters): written back as the table reads it.
    return EncodeByTable(character, out);
  }

 private:
  char16_t Pair(unsigned char lead, unsigned char trail) const {
    return pairs_[row_[lead] + trail];
  }

  // The bytes a lead byte takes when it and `next` are no character: the
  // two as one U+FFFD, but for an ASCII byte, which is read again.
  static std::size_t TakenByLead(unsigned char next) { return next < 0x80 ? 1 : 2; }
  std::size_t TakenByLead(unsigned char lead, unsigned char next) const {
    const char16_t entry = Pair(lead, next);
    return entry != kNoPair ? 2 : TakenByLead(next);
  }

  // A character of the tables written back: the first byte or pair, in
  // byte order, that reads as it.
  std::size_t EncodeByTable(char32_t character, char* out) const {
    if (character > 0xFFFF || character == kReplacement || IsSurrogateUnit(character)) return 0;
    std::call_once(back_made_, [this] {
      for (int value = 0; value < 256; ++value) {
        if (row_[value] == 0) {
          if (single_[value] != kReplacement) {
            back_.push_back({single_[value], static_cast<std::uint16_t>(value)});
          }
          continue;
        }
        for (int trail = 0; trail < 256; ++trail) {
          const char16_t entry = Pair(static_cast<unsigned char>(value),
                                      static_cast<unsigned char>(trail));
          if (IsUnit(entry)) {
            back_.push_back({entry, static_cast<std::uint16_t>(value << 8 | trail)});
          }
        }
      }
      std::stable_sort(back_.begin(), back_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    const char16_t unit = static_cast<char16_t>(character);
    const auto found =
        std::lower_bound(back_.begin(), back_.end(), unit,
                         [](const auto& entry, char16_t u) { return entry.first < u; });
    if (found == back_.end() || found->first != unit) return 0;
    if (found->second < 0x100) {
      out[0] = static_cast<char>(found->second);
      return 1;
    }
    out[0] = static_cast<char>(found->second >> 8);
    out[1] = static_cast<char>(found->second & 0xFF);
    return 2;
  }
  static constexpr bool IsSurrogateUnit(char32_t c) { return c >= 0xD800 && c < 0xE000; }

  // The lead bytes as ranges, and the table of every pair, when there are
  // at most two ranges; otherwise no windows. `made`: the table as the
  // build made it, or null to make it now.
  void OpenWindows(const std::array<bool, 256>& lead, const char16_t* made) {
    if (!LeadRanges(lead, &ranges_)) return;
    if (made != nullptr) {
      units_ = std::span<const char16_t>(made, kWindowEntries);
      return;
    }
    made_units_.resize(kWindowEntries);
    MakeWindowTable(single_.data(), pairs_.data(), row_.data(), made_units_.data());
    units_ = made_units_;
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
#if WEXLOR_X86_KERNELS
          return avx512::ConvertWindows<kWrite>(tables, text, length, i, wide, room, units, fill);
#endif
        }
        if (avx2_) {
#if WEXLOR_X86_KERNELS
          return avx2::ConvertWindows<kWrite>(tables, text, length, i, wide, room, units, fill);
#endif
        }
        return ConvertWindows<NativeKernels, kWrite>(tables, text, length, i, wide, room, units);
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
        // No character: U+FFFD, for the two or for the lead byte alone.
        bad = true;
        if constexpr (kWrite) {
          if (units == room) return false;
          wide[units] = kReplacement;
        }
        ++units;
        i += TakenByLead(text[i + 1]);
        continue;
      } else if (ascii_ && (byte | text[i + 1]) < 0x80) {
        // A run of ASCII goes 16 bytes at a time, as in a single-byte code
        // page; a lone ASCII byte between double-byte characters is cheaper
        // through the table.
        const std::size_t ascii =
            AsciiRun<NativeKernels, kWrite>(text + i, length - i, wide, units, room);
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
  std::span<const char16_t> pairs_;
  std::vector<char16_t> made_pairs_;  // where the build made none
  bool ascii_bytes_ = true;  // bytes 00 to 7F are ASCII and no lead bytes
  bool ascii_;               // and runs of them go at once
  bool high_leads_ = true;   // every lead byte is 80-FF
  // The windows' lead byte ranges and table of every pair, by its first
  // byte and the next; empty without windows.
  ByteRanges ranges_{};
  std::span<const char16_t> units_;
  std::vector<char16_t> made_units_;  // where the build made none
  bool avx512_;  // the windows take AVX-512
  bool avx2_;    // or AVX2
  std::unique_ptr<IconvConverter> to_wide_;  // null for a table carried in the program
  mutable std::once_flag from_wide_opened_;
  mutable std::unique_ptr<IconvConverter> from_wide_;
  // (character, byte or pair), sorted by character, made on first need.
  mutable std::once_flag back_made_;
  mutable std::vector<std::pair<char16_t, std::uint16_t>> back_;
};

}  // namespace

std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide,
                                                 Way way) {
  return std::make_unique<DoubleByteCodePage>(std::move(charset), single, lead, nullptr, nullptr,
                                              nullptr, std::move(to_wide), std::move(from_wide),
                                              way);
}

std::unique_ptr<CodePage> MakeDoubleByteCodePage(const CarriedTable& table, Way way) {
  return std::make_unique<DoubleByteCodePage>(table.charset, table.single, table.lead,
                                              table.pairs.data(), table.lookup_pairs,
                                              table.lookup_window, nullptr, nullptr, way);
}

}  // namespace encoding
