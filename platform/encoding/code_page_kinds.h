// The ways a code page is converted, each in a file of its own, and the
// pieces they share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/encoding/code_page.h"
#include "platform/encoding/iconv_converter.h"
#include "platform/encoding/vector_ways.h"

namespace encoding {

constexpr char16_t kReplacement = u'\uFFFD';

// Each kind converts in `way` (vector_ways.h), which the processor runs.
//
// Byte values a single-byte code page maps to U+FFFD are the ones it does
// not define.
std::unique_ptr<CodePage> MakeSingleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& table,
                                                 Way way = Fastest());
std::unique_ptr<CodePage> MakeUtf8CodePage(Way way = Fastest());
// `from_wide` writes characters back in UTF-7.
std::unique_ptr<CodePage> MakeUtf7CodePage(std::unique_ptr<IconvConverter> from_wide);
// `lead` marks the bytes that begin a two-byte character; `single` holds
// what every other byte means on its own. But for the byte-wise way the
// text goes many bytes at a time (runs of ASCII, windows of 64 bytes).
std::unique_ptr<CodePage> MakeDoubleByteCodePage(std::string charset,
                                                 const std::array<char16_t, 256>& single,
                                                 const std::array<bool, 256>& lead,
                                                 std::unique_ptr<IconvConverter> to_wide,
                                                 std::unique_ptr<IconvConverter> from_wide,
                                                 Way way = Fastest());
// EUC-JP by iconv's tables, carried in the program or made when it runs
// (euc_jp_code_page.cpp); null when this iconv's EUC-JP cannot be held.
std::unique_ptr<CodePage> MakeEucJpCodePage(std::string charset, Way way = Fastest());
// Windows' table of a code page (windows_code_pages.h), carried in the
// program or made when it runs: what each byte means alone (U+FFFD where
// it is no character, and at each lead byte), the lead bytes, and each lead
// byte's 256 pairs in the order of the lead bytes (U+FFFD where a pair is
// no character). The way back is iconv's, and the table's for what iconv
// lacks.
//
// Where the build made the double-byte tables in the form the conversion
// reads them (double_byte_tables.h), `lookup_pairs` and `lookup_window`
// (null where the lead bytes are more than two ranges) point at them and
// `pairs` stays empty: the code page opens without copying or filling a
// table.
struct CarriedTable {
  std::string charset;
  std::array<char16_t, 256> single{};
  std::array<bool, 256> lead{};
  std::vector<char16_t> pairs;
  const char16_t* lookup_pairs = nullptr;
  const char16_t* lookup_window = nullptr;
};
std::unique_ptr<CodePage> MakeDoubleByteCodePage(const CarriedTable& table, Way way = Fastest());
// Windows' table of the code page numbered `number`: the one carried in the
// program, else iconv's (`from_iconv`, which converts the same code page)
// with what Windows adds; nothing when neither can be had.
std::optional<CarriedTable> WindowsTable(unsigned number, const CodePage* from_iconv);

// GB18030 by the tables made from iconv while the program was built, or in
// a build that carries none (or with `made_now`, for the tests of that
// way) asked of iconv when it is first opened; null where iconv lacks it.
std::unique_ptr<CodePage> MakeGb18030CodePage(Way way = Fastest(), bool made_now = false);

// Null when iconv gives no descriptor for a text in pieces.
std::unique_ptr<CodePage> MakeIconvCodePage(std::string charset,
                                            std::unique_ptr<IconvConverter> to_wide,
                                            std::unique_ptr<IconvConverter> from_wide);

// One character through iconv from UTF-32: the bytes written to `out`
// (CodePage::kMaxCharBytes of room), 0 when it has no representation.
std::size_t EncodeThroughIconv(IconvConverter& from_wide, char32_t character, char* out);

}  // namespace encoding
