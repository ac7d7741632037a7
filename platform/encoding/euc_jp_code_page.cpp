// EUC-JP (51932, and the names iconv gives it) by a decoder of our own: a
// character is an ASCII byte, a JIS X 0208 pair (A1-FE A1-FE), 8E and a
// half-width katakana (A1-DF), or 8F and a JIS X 0212 pair; a byte 80-8D or
// 90-9F alone is the C1 control of its value, as iconv reads it. Which
// sequence is which character is iconv's, in tables carried in the program
// (euc_jp_tables.h), so that opening EUC-JP loads no iconv module.
//
// The error rule is the one of the double-byte code pages, the web's: 8E,
// 8F or A1-FE before an ASCII byte is U+FFFD and the ASCII byte is read as
// itself; before any other byte that is no A1-FE, the two are one U+FFFD;
// 8F and a byte A1-FE take a third byte the same way; a sequence of the
// right shape that the tables leave empty is one U+FFFD; A0 and FF alone are
// U+FFFD. So a bad sequence never changes what the bytes behind it mean.
//
// But for the byte-wise way, the text goes in the double-byte code pages'
// windows of 64 bytes (double_byte_windows.h), 8E and A1-FE as the lead
// bytes: the JIS X 0208 pairs, the half-width katakana, ASCII and the C1
// bytes are one look-up each in a table of every pair of bytes, made when
// the code page opens. A window with anything else in it (8F, a bad
// sequence) is converted byte by byte, where runs of ASCII are widened 16
// bytes at a time, pairs and katakana are a look-up each in a loop that
// needs no look at the room, and the rest is read one character at a time.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/double_byte_avx2.h"
#include "platform/encoding/double_byte_windows.h"
#include "platform/encoding/euc_jp_tables.h"
#include "platform/encoding/vector_kernels.h"
#include "euc_jp_tables.inc"

namespace encoding {

namespace {

using euc_jp::InPlane;
using euc_jp::kCells;
using euc_jp::kFirst;
using euc_jp::kNone;

// One character where the text stands: its bytes and its unit (kNone for
// bytes that are no character, and for a character the text cuts short).
struct Read {
  std::size_t bytes;
  char16_t unit;
};

class EucJpCodePage final : public CodePage {
 public:
  EucJpCodePage(std::string charset, const euc_jp::Tables& tables, Way way)
      : CodePage(std::move(charset)), tables_(tables), way_(way) {
    if (way != Way::kByteWise) OpenWindows();
  }

  std::size_t Decode(const unsigned char* text, std::size_t length, char16_t* wide,
                     std::size_t room, bool* replaced) const override {
    if (way_ == Way::kByteWise) {
      return wide != nullptr ? Run<BaselineKernels, true>(text, length, wide, room, replaced)
                             : Run<BaselineKernels, false>(text, length, nullptr, 0, replaced);
    }
    return wide != nullptr ? Run<NativeKernels, true>(text, length, wide, room, replaced)
                           : Run<NativeKernels, false>(text, length, nullptr, 0, replaced);
  }

  Traits traits() const override { return {3, false}; }
  std::string_view converted_by() const override { return "EUC-JP tables"; }

  Character FirstCharacter(const unsigned char* text, std::size_t length,
                           char16_t* units) const override {
    if (length == 0) return {0, 0};
    const Read read = ReadOne(text, length);
    units[0] = read.unit;
    return {read.bytes, 1};
  }

  std::size_t IncompleteTailLength(const unsigned char* text, std::size_t length) const override {
    // Any byte but 8E, 8F and A1-FE ends a character wherever it stands:
    // alone, or the last byte a lead byte takes. From behind the last such
    // byte every byte is a lead byte, which takes the byte after it (never
    // ASCII there); 8F takes one more when that one is A1-FE.
    std::size_t i = length;
    while (i > 0 && IsLead(text[i - 1])) --i;
    while (i < length) {
      const std::size_t bytes =
          text[i] == 0x8F && i + 1 < length && InPlane(text[i + 1]) ? 3 : 2;
      if (length - i < bytes) return length - i;
      i += bytes;
    }
    return 0;
  }

 protected:
  std::size_t EncodeOne(char32_t character, char* out) const override {
    // The program's own texts and switches are written back without iconv.
    if (character < 0x80) {
      out[0] = static_cast<char>(character);
      return 1;
    }
    std::call_once(from_wide_opened_,
                   [this] { from_wide_ = IconvConverter::Open(charset(), NativeUtf32Name()); });
    return from_wide_ != nullptr ? EncodeThroughIconv(*from_wide_, character, out) : 0;
  }

 private:
  static constexpr bool IsLead(unsigned byte) {
    return byte == 0x8E || byte == 0x8F || InPlane(byte);
  }

  Read ReadOne(const unsigned char* text, std::size_t length) const {
    const unsigned byte = text[0];
    if (byte < 0x80) return {1, static_cast<char16_t>(byte)};
    if (!IsLead(byte)) return {1, tables_.single[byte - 0x80]};
    if (length < 2) return {1, kNone};
    const unsigned second = text[1];
    if (second < 0x80) return {1, kNone};
    if (!InPlane(second)) return {2, kNone};
    if (byte == 0x8E) return {2, tables_.kana[second - kFirst]};
    if (byte != 0x8F) {
      return {2, tables_.jis0208[(byte - kFirst) * kCells + second - kFirst]};
    }
    if (length < 3) return {2, kNone};
    const unsigned third = text[2];
    if (third < 0x80) return {2, kNone};
    if (!InPlane(third)) return {3, kNone};
    return {3, tables_.jis0212[(second - kFirst) * kCells + third - kFirst]};
  }

  // The windows' table of every pair of bytes, by the first byte and the
  // next: a byte that begins no character of two bytes has its own unit in
  // all of its row; U+FFFD (to be noted as a replacement), 8F and the bytes
  // no lead byte takes go the byte-wise way.
  void OpenWindows() {
    using double_byte::kByteWise;
    auto plain = [](char16_t unit) { return unit == kNone ? kByteWise : unit; };
    units_.assign(256 * 256 + 1, kByteWise);
    for (unsigned first = 0; first < 256; ++first) {
      char16_t* const row = units_.data() + (first << 8);
      if (first < 0x80) {
        std::fill(row, row + 256, static_cast<char16_t>(first));
      } else if (!IsLead(first)) {
        std::fill(row, row + 256, plain(tables_.single[first - 0x80]));
      } else if (first != 0x8F) {
        const char16_t* const cells =
            first == 0x8E ? tables_.kana : tables_.jis0208 + (first - kFirst) * kCells;
        std::transform(cells, cells + kCells, row + kFirst, plain);
      }
    }
    ranges_.first[0] = 0x8E;
    ranges_.span[0] = 1;
    ranges_.first[1] = kFirst;
    ranges_.span[1] = kCells - 1;
  }

  template <typename Kernels, bool kWrite>
  std::size_t Run(const unsigned char* text, std::size_t length, char16_t* wide,
                  std::size_t room, bool* replaced) const {
    std::size_t i = 0;
    std::size_t units = 0;
    bool bad = false;
    if (way_ != Way::kByteWise) {
      const double_byte::WindowTables tables{units_.data(), ranges_, true};
      [[maybe_unused]] unsigned fill = double_byte::kQueuedWindows;
      auto windows = [&] {
        if (way_ == Way::kAvx512) {
#if WEXLOR_X86_KERNELS
          return avx512::ConvertWindows<kWrite>(tables, text, length, i, wide, room, units, fill);
#endif
        }
        if (way_ == Way::kAvx2) {
#if WEXLOR_X86_KERNELS
          return avx2::ConvertWindows<kWrite>(tables, text, length, i, wide, room, units, fill);
#endif
        }
        return double_byte::ConvertWindows<Kernels, kWrite>(tables, text, length, i, wide, room,
                                                            units);
      };
      while (windows() == double_byte::WindowStop::kByteWise) {
        if (!ByteWise<Kernels, kWrite>(text, length, i, i + kWindow, wide, room, units, bad)) {
          return kNoRoom;
        }
      }
    }
    if (!ByteWise<Kernels, kWrite>(text, length, i, length, wide, room, units, bad)) {
      return kNoRoom;
    }
    if (replaced != nullptr) *replaced = bad;
    return units;
  }

  // The characters that begin from `i` up to `stop` (the last of them may
  // end two bytes behind it); `i` goes to behind them, maybe further on in
  // a run of ASCII. False when the room ran out. Every character is one
  // unit.
  template <typename Kernels, bool kWrite>
  bool ByteWise(const unsigned char* text, std::size_t length, std::size_t& i, std::size_t stop,
                char16_t* wide, std::size_t room, std::size_t& units, bool& bad) const {
    const char16_t* const jis0208 = tables_.jis0208;
    const char16_t* const kana = tables_.kana;
    stop = std::min(stop, length);
    while (i < stop) {
      // No character gives more units than it takes bytes, so up to `end`
      // none needs a look at the room; each reads the byte behind it.
      std::size_t end = std::min(stop, length - 1);
      if constexpr (kWrite) end = std::min(end, i + (room - units));
      while (i < end) {
        const unsigned byte = text[i];
        const unsigned next = text[i + 1];
        if (byte < 0x80) {
          if (next < 0x80) break;  // a run of ASCII, below
          if constexpr (kWrite) wide[units] = static_cast<char16_t>(byte);
          ++units;
          ++i;
          continue;
        }
        const unsigned cell = next - kFirst;
        if (cell >= kCells) break;
        const unsigned row = byte - kFirst;
        char16_t unit;
        if (row < kCells) {
          unit = jis0208[row * kCells + cell];
        } else if (byte == 0x8E) {
          unit = kana[cell];
        } else {
          break;
        }
        if (unit == kNone) break;
        if constexpr (kWrite) wide[units] = unit;
        ++units;
        i += 2;
      }
      if (i >= stop) break;
      if (text[i] < 0x80 && length - i >= 2 && text[i + 1] < 0x80) {
        const std::size_t ascii =
            AsciiRun<Kernels, kWrite>(text + i, length - i, wide, units, room);
        if (ascii == 0) return false;  // the run has at least two
        i += ascii;
        units += ascii;
        continue;
      }
      const Read read = ReadOne(text + i, length - i);
      if constexpr (kWrite) {
        if (units == room) return false;
        wide[units] = read.unit;
      }
      bad = bad || read.unit == kNone;
      ++units;
      i += read.bytes;
    }
    return true;
  }

  const euc_jp::Tables& tables_;
  Way way_;
  // The windows' lead byte ranges and table of every pair; empty for the
  // byte-wise way.
  ByteRanges ranges_{};
  std::vector<char16_t> units_;
  mutable std::once_flag from_wide_opened_;
  mutable std::unique_ptr<IconvConverter> from_wide_;
};

// The tables iconv's EUC-JP gives when the program runs: for a build that
// carries none, and where GCONV_PATH names other modules than the build's.
// Null when iconv reads EUC-JP in a way the decoder cannot hold.
const euc_jp::Tables* MadeNow() {
  static const std::unique_ptr<euc_jp::Tables> made = [] {
    auto tables = std::make_unique<euc_jp::Tables>();
    if (!euc_jp::MakeTables(*tables).empty()) tables.reset();
    return tables;
  }();
  return made.get();
}

}  // namespace

std::unique_ptr<CodePage> MakeEucJpCodePage(std::string charset, Way way) {
  const euc_jp::Tables* tables = euc_jp::kCarried;
  if (tables == nullptr || std::getenv("GCONV_PATH") != nullptr) tables = MadeNow();
  if (tables == nullptr) return nullptr;
  return std::make_unique<EucJpCodePage>(std::move(charset), *tables, way);
}

}  // namespace encoding
