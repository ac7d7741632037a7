// Double-byte code pages (932, 936, 949, 950 ...): a character is one byte,
// or a lead byte and one more. What each byte means alone was asked of
// iconv when the code page was opened; the 256 pairs that begin with a lead
// byte are asked the first time that lead byte is met, and kept.
//
// The rules are iconv's, so that both ways give the same text: a lead byte
// whose pair is no character becomes U+FFFD and the byte after it is read
// afresh; a lead byte at the very end becomes U+FFFD.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/posix/code_page_kinds.h"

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

// The pair table of a byte that begins no pair.
constexpr std::array<char16_t, 256> kNoPairs = [] {
  std::array<char16_t, 256> row{};
  row.fill(kNoPair);
  return row;
}();

class DoubleByteCodePage final : public CodePage {
 public:
  DoubleByteCodePage(std::string charset, const std::array<char16_t, 256>& single,
                     const std::array<bool, 256>& lead, std::unique_ptr<IconvConverter> to_wide,
                     std::unique_ptr<IconvConverter> from_wide)
      : CodePage(Kind::kDoubleByte, std::move(charset)),
        single_(single),
        lead_(lead),
        to_wide_(std::move(to_wide)),
        from_wide_(std::move(from_wide)) {
    ascii_ = true;
    for (int value = 0; value < 0x80; ++value) {
      if (lead_[value] || single_[value] != value) ascii_ = false;
    }
    for (int value = 0; value < 256; ++value) {
      if (!lead_[value]) rows_[value].store(kNoPairs.data(), std::memory_order_relaxed);
      if (lead_[value]) single_[value] = kReplacement;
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
    while (i > 0 && lead_[text[i - 1]]) --i;
    while (i + 1 < length) {
      i += Row(text[i])[text[i + 1]] != kNoPair ? 2 : 1;
    }
    return (i + 1 == length && lead_[text[i]]) ? 1 : 0;
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    return EncodeThroughIconv(*from_wide_, character, out);
  }

 private:
  template <bool kWrite>
  std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                  std::size_t room, bool* replaced) const {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    while (i < length) {
      // Pairs that are one code unit each, the usual thing in a text of
      // double-byte characters, two at a time.
      while (length - i >= 4 && (!kWrite || room - units >= 2)) {
        const unsigned char first = text[i];
        const unsigned char second = text[i + 2];
        if (!(lead_[first] && lead_[second])) break;
        const char16_t one = Row(first)[text[i + 1]];
        const char16_t two = Row(second)[text[i + 3]];
        if (!(IsUnit(one) && IsUnit(two))) break;
        if constexpr (kWrite) {
          wide[units] = one;
          wide[units + 1] = two;
        }
        units += 2;
        i += 4;
      }
      if (i == length) break;
      const unsigned char byte = text[i];
      if (lead_[byte] && i + 1 < length) {
        const char16_t entry = Row(byte)[text[i + 1]];
        if (IsUnit(entry)) {
          if constexpr (kWrite) {
            if (units == room) return kNoRoom;
            wide[units] = entry;
          }
          ++units;
          i += 2;
          continue;
        }
      }
      const bool last = i + 1 == length;
      // A run of ASCII goes in one piece; a lone ASCII byte between
      // double-byte characters is cheaper through the tables below.
      if (ascii_ && byte < 0x80 && !last && text[i + 1] < 0x80) {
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
      if (lead_[byte]) {
        const char16_t entry = last ? kNoPair : Row(byte)[text[i + 1]];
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
        bad = true;  // a lead byte on its own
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
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // The pair table of a byte, filled on first use for a lead byte.
  const char16_t* Row(unsigned char lead) const {
    const char16_t* row = rows_[lead].load(std::memory_order_acquire);
    return row != nullptr ? row : FillRow(lead);
  }

  const char16_t* FillRow(unsigned char lead) const {
    std::lock_guard<std::mutex> guard(rows_mutex_);
    if (const char16_t* row = rows_[lead].load(std::memory_order_acquire)) return row;
    auto row = std::make_unique<char16_t[]>(256);
    for (int trail = 0; trail < 256; ++trail) {
      const unsigned char bytes[2] = {lead, static_cast<unsigned char>(trail)};
      char16_t units[8];
      const long written = to_wide_->ConvertWhole(reinterpret_cast<const char*>(bytes), 2,
                                                  reinterpret_cast<char*>(units), sizeof units);
      const long count = written / static_cast<long>(sizeof(char16_t));
      if (written < 0) {
        row[trail] = kNoPair;
      } else if (count == 1 && IsUnit(units[0])) {
        row[trail] = units[0];
      } else {
        row[trail] = kAskIconv;
      }
    }
    const char16_t* filled = row.get();
    rows_owned_.push_back(std::move(row));
    rows_[lead].store(filled, std::memory_order_release);
    return filled;
  }

  std::size_t AskIconv(const unsigned char* bytes, char16_t* units) const {
    const long written = to_wide_->ConvertWhole(reinterpret_cast<const char*>(bytes), 2,
                                                reinterpret_cast<char*>(units), 8 * sizeof(char16_t));
    return written > 0 ? static_cast<std::size_t>(written) / sizeof(char16_t) : 0;
  }

  std::array<char16_t, 256> single_;
  std::array<bool, 256> lead_;
  bool ascii_;  // bytes 00 to 7F are ASCII and no lead bytes
  std::unique_ptr<IconvConverter> to_wide_;
  std::unique_ptr<IconvConverter> from_wide_;
  mutable std::array<std::atomic<const char16_t*>, 256> rows_{};
  mutable std::mutex rows_mutex_;
  mutable std::vector<std::unique_ptr<char16_t[]>> rows_owned_;
};

}  // namespace

std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide) {
  return std::make_unique<DoubleByteCodePage>(std::move(charset), single, lead,
                                              std::move(to_wide), std::move(from_wide));
}

}  // namespace posix
