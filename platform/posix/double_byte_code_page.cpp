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

// Entries of a pair table besides the character itself.
constexpr char32_t kNoPair = 0xFFFFFFFF;      // the lead byte stands alone
constexpr char32_t kAskIconv = 0xFFFFFFFE;    // more than one character: ask each time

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
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    return wide != nullptr ? Run<true>(text, length, wide, room, replaced)
                           : Run<false>(text, length, nullptr, 0, replaced);
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // Only a walk from the start tells a lead byte from a trail byte that
    // has the same value.
    std::size_t i = 0;
    while (i < length) {
      if (ascii_ && text[i] < 0x80) {
        i += CountAscii(text + i, length - i);
        continue;
      }
      if (!lead_[text[i]]) {
        ++i;
      } else if (i + 1 == length) {
        return 1;
      } else {
        i += Row(text[i])[text[i + 1]] == kNoPair ? 1 : 2;
      }
    }
    return 0;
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
    char16_t asked[8];
    while (i < length) {
      const unsigned char byte = text[i];
      if (ascii_ && byte < 0x80) {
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
      const char16_t* piece;
      std::size_t count = 1;
      char16_t pair[2];
      if (!lead_[byte]) {
        piece = &single_[byte];
        bad = bad || single_[byte] == kReplacement;
        ++i;
      } else {
        const char32_t character = i + 1 < length ? Row(byte)[text[i + 1]] : kNoPair;
        if (character == kNoPair) {
          piece = &kReplacement;
          bad = true;
          ++i;
        } else if (character == kAskIconv) {
          count = AskIconv(text + i, asked);
          piece = asked;
          i += 2;
        } else if (character > 0xFFFF) {
          pair[0] = static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
          pair[1] = static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
          piece = pair;
          count = 2;
          i += 2;
        } else {
          pair[0] = static_cast<char16_t>(character);
          piece = pair;
          i += 2;
        }
      }
      if constexpr (kWrite) {
        if (room - units < count) return kNoRoom;
        std::copy(piece, piece + count, wide + units);
      }
      units += count;
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // The pair table of one lead byte, filled on first use.
  const char32_t* Row(unsigned char lead) const {
    const char32_t* row = rows_[lead].load(std::memory_order_acquire);
    return row != nullptr ? row : FillRow(lead);
  }

  const char32_t* FillRow(unsigned char lead) const {
    std::lock_guard<std::mutex> guard(rows_mutex_);
    if (const char32_t* row = rows_[lead].load(std::memory_order_acquire)) return row;
    auto row = std::make_unique<char32_t[]>(256);
    for (int trail = 0; trail < 256; ++trail) {
      const unsigned char bytes[2] = {lead, static_cast<unsigned char>(trail)};
      char16_t units[8];
      const long written = to_wide_->ConvertWhole(reinterpret_cast<const char*>(bytes), 2,
                                                  reinterpret_cast<char*>(units), sizeof units);
      const long count = written / static_cast<long>(sizeof(char16_t));
      if (written < 0) {
        row[trail] = kNoPair;
      } else if (count == 1 && (units[0] < 0xD800 || units[0] >= 0xE000)) {
        row[trail] = units[0];
      } else if (count == 2 && units[0] >= 0xD800 && units[0] < 0xDC00) {
        row[trail] = 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00);
      } else {
        row[trail] = kAskIconv;
      }
    }
    const char32_t* filled = row.get();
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
  mutable std::array<std::atomic<const char32_t*>, 256> rows_{};
  mutable std::mutex rows_mutex_;
  mutable std::vector<std::unique_ptr<char32_t[]>> rows_owned_;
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
