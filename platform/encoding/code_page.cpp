// Finding a code page by number or name, and what every kind of code page
// shares: the way characters are written back with best-fit and default
// characters.
//
// Which code page: WEXLOR_CODEPAGE, else the locale's character set (UTF-8
// where that is plain ASCII). WEXLOR_CODEPAGE must name a narrow, ASCII-
// compatible character set (each ASCII byte alone is that character, both
// ways): UTF-16, UTF-32 and the stateful ISO-2022 sets are refused like an
// unknown name, since the switches and the program's own texts are ASCII.
//
// The kinds (code_page_kinds.h), each in a file of its own:
// - single-byte: a table built once from iconv (for the usual ones, when the
//   program was built), widened 16 or 32 bytes a step;
// - UTF-8: a decoder of our own, with vector steps (utf8_code_page.cpp);
// - Windows' own code pages (by number, or a name Windows gives them):
//   Windows' tables, carried in the program (windows_tables.cpp), single- or
//   double-byte as below, with Windows' additions to iconv;
// - double-byte: every lead byte's pair table filled from iconv when the code
//   page is opened (a few iconv calls per lead byte: the 256 pairs in a row,
//   going on behind each one refused), so a pair is one look-up; where the
//   lead bytes are one or two ranges, the text goes in windows of 64 bytes
//   whose lead bytes are found all at once, one look-up a character in a
//   table of every pair of bytes (double_byte_code_page.cpp), and runs of
//   ASCII are widened 16 bytes at a time;
// - GB18030: a decoder of our own over pairs and four-byte ranges made from
//   iconv when the program was built (gb18030_code_page.cpp);
// - EUC-JP (51932 and iconv's names for it): a decoder of our own with
//   iconv's tables, carried in the program (euc_jp_code_page.cpp);
// - UTF-7: a decoder of our own, its state a small value that a text in
//   pieces keeps;
// - anything else: iconv, a text in pieces on an iconv descriptor of its own
//   whose state goes on (the first one is opened with the code page, so a
//   code page that cannot have one is unknown). iconv:NAME and bytewise:NAME
//   choose the slow paths the tests compare against. Bad input becomes
//   U+FFFD; a character the code page lacks becomes a one-character best fit
//   or "?".
#include "platform/encoding/code_page.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/encoding/byte_survey.h"
#include "platform/encoding/code_page_kinds.h"
#include "platform/encoding/code_page_names.h"
#include "platform/encoding/iconv_converter.h"
#include "platform/encoding/unicode_locale.h"
#include "platform/encoding/vector_ways.h"

namespace encoding {

namespace {

std::unique_ptr<CodePage> OpenBySurvey(std::string_view name, Way way, std::string* error) {
  const bool iconv_only = way == Way::kIconv;
  const std::string charset = CharsetFor(name);
  auto unknown = [&] {
    if (error != nullptr) *error = "unknown code page \"" + std::string(name) + "\"";
    return nullptr;
  };
  if (charset.empty() || charset.find('/') != std::string::npos) return unknown();
  // UTF-8 and the single-byte code pages need no iconv once they are open:
  // start-up opens only what the code page's kind uses.
  if (IsUtf8Charset(charset) && !iconv_only) return MakeUtf8CodePage(way);
  if (FoldedName(charset) == "GB18030" && !iconv_only) {
    if (std::unique_ptr<CodePage> code_page = MakeGb18030CodePage(way)) return code_page;
  }
  if (IsEucJpName(name) && !iconv_only) {
    if (auto code_page = MakeEucJpCodePage(charset, way)) return code_page;
  }
  // The usual single-byte code pages were surveyed when the program was
  // built: no iconv module is loaded for them (start-up is most of a run
  // on a small file). GCONV_PATH names other modules than the build's.
  if (const std::array<char16_t, 256>* table = BuiltInSingleByteTable(charset);
      table != nullptr && !iconv_only && std::getenv("GCONV_PATH") == nullptr) {
    return MakeSingleByteCodePage(charset, *table, way);
  }
  // The survey asks in UCS-4, which costs iconv no module besides the code
  // page's; the kinds that go on with iconv convert through UTF-16.
  auto to_wide = IconvConverter::Open(iconv_only ? NativeUtf16Name() : NativeUcs4Name(), charset);
  if (to_wide == nullptr) return unknown();
  std::unique_ptr<IconvConverter> from_wide;
  if (iconv_only) {
    from_wide = IconvConverter::Open(charset, NativeUtf32Name());
    if (from_wide == nullptr) return unknown();
    auto code_page = MakeIconvCodePage(charset, std::move(to_wide), std::move(from_wide));
    if (code_page == nullptr) return unknown();
    return code_page;
  }
  if (IsUtf7Charset(charset)) {
    from_wide = IconvConverter::Open(charset, NativeUtf32Name());
    if (from_wide == nullptr) return unknown();
    return MakeUtf7CodePage(std::move(from_wide));
  }

  const ByteSurvey survey = SurveyBytes(*to_wide);
  if (survey.single_byte) {
    return MakeSingleByteCodePage(charset, survey.single, way);
  }
  // The other kinds convert through UTF-16.
  to_wide = IconvConverter::Open(NativeUtf16Name(), charset);
  if (to_wide == nullptr) return unknown();
  from_wide = IconvConverter::Open(charset, NativeUtf32Name());
  if (from_wide == nullptr) return unknown();
  const bool has_lead = std::find(survey.lead.begin(), survey.lead.end(), true) != survey.lead.end();
  if (IsDoubleByteCharset(charset) && has_lead) {
    return MakeDoubleByteCodePage(charset, survey.single, survey.lead, std::move(to_wide),
                                  std::move(from_wide), way);
  }
  auto code_page = MakeIconvCodePage(charset, std::move(to_wide), std::move(from_wide));
  if (code_page == nullptr) return unknown();
  return code_page;
}

std::unique_ptr<CodePage> FromCarried(const CarriedTable& table, Way way) {
  if (std::find(table.lead.begin(), table.lead.end(), true) == table.lead.end()) {
    return MakeSingleByteCodePage(table.charset, table.single, way);
  }
  return MakeDoubleByteCodePage(table, way);
}

// A Windows code page decodes with Windows' table: the one carried in the
// program, which needs no iconv module to open, or, where the program
// carries none, iconv's with what Windows adds. iconv:NAME is iconv alone.
std::unique_ptr<CodePage> OpenCharset(std::string_view name, Way way, std::string* error) {
  const unsigned windows = way == Way::kIconv ? 0 : WindowsCodePageOf(name);
  if (windows != 0) {
    if (std::optional<CarriedTable> table = WindowsTable(windows, nullptr)) {
      return FromCarried(*table, way);
    }
  }
  std::unique_ptr<CodePage> code_page = OpenBySurvey(name, way, error);
  if (windows != 0 && code_page != nullptr) {
    if (std::optional<CarriedTable> table = WindowsTable(windows, code_page.get())) {
      return FromCarried(*table, way);
    }
  }
  return code_page;
}

}  // namespace

CodePage::CodePage(std::string charset) : charset_(std::move(charset)) {}

CodePage::~CodePage() = default;

std::unique_ptr<CodePage> CodePage::Open(std::string_view name, std::string* error) {
  std::string_view charset = name;
  const std::optional<Way> way = WayOfPrefix(charset);
  if (!way) return OpenCharset(name, Fastest(), error);
  std::string_view lacking;
  if (!Runs(*way, &lacking)) {
    if (error != nullptr) *error = std::string(lacking);
    return nullptr;
  }
  std::unique_ptr<CodePage> code_page = OpenCharset(charset, *way, error);
  if (code_page == nullptr && error != nullptr) {
    *error = "unknown code page \"" + std::string(name) + "\"";
  }
  return code_page;
}

std::unique_ptr<CodePage> CodePage::OpenThroughIconv(std::string_view name, std::string* error) {
  return OpenCharset(name, Way::kIconv, error);
}

std::unique_ptr<CodePage> CodePage::OpenByteWise(std::string_view name, std::string* error) {
  return OpenCharset(name, Way::kByteWise, error);
}

namespace {

// The program's own texts are ASCII: its messages are read through the
// code page, its switches written into it. A code page must give each
// character of those texts, alone, as itself: the wide character sets
// (UTF-16, UTF-32) and those that put a header before any text
// (ISO-2022-KR) fail; ISO-2022-JP and UTF-7, which write these characters
// as they are, pass.
bool KeepsAscii(const CodePage& code_page) {
  static constexpr std::string_view kRead =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 /-.,<>!?:()%";
  static constexpr std::string_view kWritten =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/-";
  for (const char byte : kRead) {
    char16_t wide[4] = {};
    if (code_page.ToWide(&byte, 1, wide, 4) != 1 ||
        wide[0] != static_cast<char16_t>(static_cast<unsigned char>(byte))) {
      return false;
    }
  }
  for (const char byte : kWritten) {
    const char16_t wide = static_cast<unsigned char>(byte);
    char back[16] = {};
    if (code_page.FromWide(&wide, 1, back, 16) != 1 || back[0] != byte) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CodePage> CodePage::ForProcess(std::string* error) {
  if (const char* chosen = std::getenv("WEXLOR_CODEPAGE"); chosen != nullptr) {
    std::unique_ptr<CodePage> code_page = Open(chosen, error);
    if (code_page != nullptr && !KeepsAscii(*code_page)) {
      code_page.reset();
      if (error != nullptr) *error = "unknown code page \"" + std::string(chosen) + "\"";
    }
    if (code_page == nullptr && error != nullptr) *error += " (WEXLOR_CODEPAGE)";
    return code_page;
  }
  const std::string charset = LocaleCharset();
  std::unique_ptr<CodePage> code_page = Open(charset, error);
  if (code_page == nullptr && error != nullptr) {
    *error = "the locale's character set \"" + charset + "\" cannot be converted";
  }
  return code_page;
}

const CodePage& CodePage::Utf8() {
  static const std::unique_ptr<CodePage> utf8 = MakeUtf8CodePage();
  return *utf8;
}

int CodePage::ToWide(const char* text, int length, char16_t* wide, int wide_length) const {
  if (text == nullptr || length <= 0) return 0;
  const std::size_t room = (wide != nullptr && wide_length > 0) ? wide_length : 0;
  const std::size_t needed =
      Decode(reinterpret_cast<const unsigned char*>(text), length, wide, room, nullptr);
  return (needed == kNoRoom || needed > INT_MAX) ? 0 : static_cast<int>(needed);
}

int CodePage::FromWide(const char16_t* wide, int length, char* text, int text_length) const {
  if (wide == nullptr || length <= 0) return 0;
  const std::size_t room = (text != nullptr && text_length > 0) ? text_length : 0;
  const std::size_t needed = Encode(wide, length, text, room, {}, nullptr);
  return (needed == kNoRoom || needed > INT_MAX) ? 0 : static_cast<int>(needed);
}

std::size_t CodePage::Encode(const char16_t* wide, std::size_t length, char* text,
                             std::size_t room, std::string_view default_char,
                             bool* used_default, bool best_fit) const {
  std::call_once(question_mark_found_, [this] {
    char bytes[kMaxCharBytes];
    const std::size_t count = EncodeOne(U'?', bytes);
    question_mark_ = count != 0 ? std::string(bytes, count) : std::string("?");
  });
  const std::string_view fallback = default_char.empty() ? question_mark_ : default_char;
  std::size_t needed = 0;
  bool defaulted = false;
  char bytes[kMaxCharBytes];
  for (std::size_t i = 0; i < length;) {
    const char32_t character = unicode::NextCharacter(std::u16string_view(wide, length), &i);
    std::size_t count = 0;
    // An unpaired surrogate is no character at all and has no best fit.
    if (!unicode::IsSurrogate(character)) {
      count = EncodeOne(character, bytes);
      if (count == 0 && best_fit) count = BestFit(character, bytes);
    }
    std::string_view piece(bytes, count);
    if (count == 0) {
      piece = fallback;
      defaulted = true;
    }
    if (text != nullptr) {
      if (room - needed < piece.size()) return kNoRoom;
      std::memcpy(text + needed, piece.data(), piece.size());
    }
    needed += piece.size();
  }
  if (used_default != nullptr) *used_default = defaulted;
  return needed;
}

std::size_t CodePage::BestFit(char32_t character, char* out) const {
  std::call_once(best_fit_opened_, [this] {
    best_fit_ = IconvConverter::Open(charset_ + "//TRANSLIT", NativeUtf32Name());
  });
  if (best_fit_ == nullptr) return 0;
  long count;
  {
    // Transliteration follows the thread's locale; the user's locale must
    // not change what a file name becomes.
    UnicodeLocaleScope scope;
    count = best_fit_->ConvertWhole(reinterpret_cast<const char*>(&character), sizeof character,
                                    out, kMaxCharBytes);
  }
  if (count <= 0) return 0;
  const std::string_view result(out, count);
  // Where iconv knows no related character it writes its own "?"; that is
  // the default character, not a best fit.
  if (result == question_mark_) return 0;
  // Only one character in place of one: "EUR" for the euro sign, or "ss"
  // for the sharp s, would change the text's length and meaning.
  char16_t units[4];
  bool replaced = false;
  const std::size_t unit_count =
      Decode(reinterpret_cast<const unsigned char*>(out), count, units, 4, &replaced);
  if (replaced || unit_count == kNoRoom || unit_count == 0) return 0;
  const bool one = unit_count == 1 || (unit_count == 2 && unicode::IsHighSurrogate(units[0]));
  return one ? static_cast<std::size_t>(count) : 0;
}

}  // namespace encoding
