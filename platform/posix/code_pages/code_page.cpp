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
// - double-byte: every lead byte's pair table filled from iconv when the code
//   page is opened (a few iconv calls per lead byte: the 256 pairs in a row,
//   going on behind each one refused), so a pair is one look-up; where the
//   lead bytes are one or two ranges, the text goes in windows of 64 bytes
//   whose lead bytes are found all at once, one look-up a character in a
//   table of every pair of bytes (double_byte_code_page.cpp), and runs of
//   ASCII are widened 16 bytes at a time;
// - UTF-7: a decoder of our own, its state a small value that a text in
//   pieces keeps;
// - anything else: iconv, a text in pieces on an iconv descriptor of its own
//   whose state goes on (the first one is opened with the code page, so a
//   code page that cannot have one is unknown). iconv:NAME and bytewise:NAME
//   choose the slow paths the tests compare against. Bad input becomes
//   U+FFFD; a character the code page lacks becomes a one-character best fit
//   or "?".
#include "platform/posix/code_pages/code_page.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/code_pages/byte_survey.h"
#include "platform/posix/code_pages/code_page_kinds.h"
#include "platform/posix/code_pages/iconv_converter.h"
#include "platform/text_rules/unicode_locale.h"

namespace posix {

namespace {

// Upper case without "-" and "_", so that "utf8", "UTF-8" and "Utf_8" match.
std::string Normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool AllDigits(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// The iconv name of a Windows code page number. Most are "CP" and the
// number; the rest are the ones whose iconv names differ.
std::string CharsetForNumber(std::string_view digits) {
  if (digits.size() > 6) return "CP" + std::string(digits);
  const long number = std::strtol(std::string(digits).c_str(), nullptr, 10);
  switch (number) {
    case 65001: return "UTF-8";
    case 65000: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ANSI_X3.4-1968";
    case 874: return "WINDOWS-874";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 20932:
    case 51932: return "EUC-JP";
    case 51936: return "EUC-CN";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    case 50220: return "ISO-2022-JP";
    case 50225: return "ISO-2022-KR";
    default: break;
  }
  if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
  return "CP" + std::string(digits);
}

bool IsUtf8(const std::string& charset) { return Normalised(charset) == "UTF8"; }
bool IsUtf7(const std::string& charset) { return Normalised(charset) == "UTF7"; }

// Code pages whose characters are one byte or a lead byte and one more.
bool IsDoubleByte(const std::string& charset) {
  static const char* const kNames[] = {
      "CP932", "MS932", "WINDOWS31J", "SJIS",    "SHIFTJIS", "MSKANJI", "CP936",  "MS936",
      "WINDOWS936", "GBK", "CP949", "UHC",       "MSCP949",  "CP950",   "BIG5",   "JOHAB",
      "CP1361", "EUCKR", "EUCCN",   "GB2312",
  };
  const std::string name = Normalised(charset);
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* known) { return name == known; });
}

// kBaseline: without the vector steps that need more than the base
// instruction set, chosen when the program runs.
enum class Ways { kFastest, kBaseline, kByteWise, kIconvOnly };

std::unique_ptr<CodePage> OpenCharset(std::string_view name, Ways ways, std::string* error) {
  const bool iconv_only = ways == Ways::kIconvOnly;
  const std::string charset = AllDigits(name) ? CharsetForNumber(name) : std::string(name);
  auto unknown = [&] {
    if (error != nullptr) *error = "unknown code page \"" + std::string(name) + "\"";
    return nullptr;
  };
  if (charset.empty() || charset.find('/') != std::string::npos) return unknown();
  // UTF-8 and the single-byte code pages need no iconv once they are open:
  // start-up opens only what the code page's kind uses. UTF-8's vector
  // steps all need AVX2: its baseline way is the byte-wise one.
  if (IsUtf8(charset) && !iconv_only) return MakeUtf8CodePage(ways == Ways::kFastest);
  // The usual single-byte code pages were surveyed when the program was
  // built: no iconv module is loaded for them (start-up is most of a run
  // on a small file). GCONV_PATH names other modules than the build's.
  if (const std::array<char16_t, 256>* table = BuiltInSingleByteTable(charset);
      table != nullptr && !iconv_only && std::getenv("GCONV_PATH") == nullptr) {
    return MakeSingleByteCodePage(charset, *table, ways == Ways::kFastest);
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
  if (IsUtf7(charset)) {
    from_wide = IconvConverter::Open(charset, NativeUtf32Name());
    if (from_wide == nullptr) return unknown();
    return MakeUtf7CodePage(std::move(from_wide));
  }

  const ByteSurvey survey = SurveyBytes(*to_wide);
  if (survey.single_byte) {
    return MakeSingleByteCodePage(charset, survey.single, ways == Ways::kFastest);
  }
  // The other kinds convert through UTF-16.
  to_wide = IconvConverter::Open(NativeUtf16Name(), charset);
  if (to_wide == nullptr) return unknown();
  from_wide = IconvConverter::Open(charset, NativeUtf32Name());
  if (from_wide == nullptr) return unknown();
  const bool has_lead = std::find(survey.lead.begin(), survey.lead.end(), true) != survey.lead.end();
  if (IsDoubleByte(charset) && has_lead) {
    return MakeDoubleByteCodePage(charset, survey.single, survey.lead, std::move(to_wide),
                                  std::move(from_wide), ways != Ways::kByteWise,
                                  ways == Ways::kFastest);
  }
  auto code_page = MakeIconvCodePage(charset, std::move(to_wide), std::move(from_wide));
  if (code_page == nullptr) return unknown();
  return code_page;
}

}  // namespace

CodePage::CodePage(Kind kind, std::string charset) : kind_(kind), charset_(std::move(charset)) {}

CodePage::~CodePage() = default;

std::unique_ptr<CodePage> CodePage::Open(std::string_view name, std::string* error) {
  for (const auto& [prefix, ways] : {std::pair{std::string_view("iconv:"), Ways::kIconvOnly},
                                     std::pair{std::string_view("bytewise:"), Ways::kByteWise},
                                     std::pair{std::string_view("baseline:"), Ways::kBaseline}}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::unique_ptr<CodePage> code_page = OpenCharset(name.substr(prefix.size()), ways, error);
    if (code_page == nullptr && error != nullptr) {
      *error = "unknown code page \"" + std::string(name) + "\"";
    }
    return code_page;
  }
  return OpenCharset(name, Ways::kFastest, error);
}

std::unique_ptr<CodePage> CodePage::OpenThroughIconv(std::string_view name, std::string* error) {
  return OpenCharset(name, Ways::kIconvOnly, error);
}

std::unique_ptr<CodePage> CodePage::OpenByteWise(std::string_view name, std::string* error) {
  return OpenCharset(name, Ways::kByteWise, error);
}

std::string CodePage::CharsetForLocale(std::string_view codeset) {
  const std::string name = Normalised(codeset);
  if (name.empty() || name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII" ||
      name == "646") {
    return "UTF-8";
  }
  return std::string(codeset);
}

unsigned CodePage::WindowsNumber(std::string_view charset) {
  const std::string name = Normalised(charset);
  auto number_after = [&](std::string_view prefix) -> unsigned {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    if (digits.size() > 5 || !AllDigits(digits)) return 0;
    return static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
  };
  for (std::string_view prefix : {"CP", "WINDOWS", "MS", "IBM"}) {
    if (const unsigned number = number_after(prefix); number != 0) return number;
  }
  if (const unsigned part = number_after("ISO8859"); part >= 1 && part <= 16) return 28590 + part;
  static constexpr std::pair<std::string_view, unsigned> kNamed[] = {
      {"UTF8", 65001},   {"UTF7", 65000},      {"ANSIX3.41968", 20127}, {"ASCII", 20127},
      {"USASCII", 20127}, {"KOI8R", 20866},    {"KOI8U", 21866},        {"EUCJP", 51932},
      {"EUCCN", 51936},   {"GB2312", 51936},   {"EUCKR", 51949},        {"GB18030", 54936},
      {"ISO2022JP", 50220}, {"JOHAB", 1361},   {"MACINTOSH", 10000},    {"SHIFTJIS", 932},
      {"SJIS", 932},      {"WINDOWS31J", 932}, {"MSKANJI", 932},        {"GBK", 936},
      {"UHC", 949},       {"BIG5", 950},
  };
  for (const auto& [known, number] : kNamed) {
    if (name == known) return number;
  }
  return 0;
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
  setlocale(LC_ALL, "");
  const std::string charset = CharsetForLocale(nl_langinfo(CODESET));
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
    char32_t character = wide[i++];
    const bool high = character >= 0xD800 && character < 0xDC00;
    if (high && i < length && wide[i] >= 0xDC00 && wide[i] < 0xE000) {
      character = 0x10000 + ((character - 0xD800) << 10) + (wide[i++] - 0xDC00);
    }
    std::size_t count = 0;
    // An unpaired surrogate is no character at all and has no best fit.
    if (character < 0xD800 || character >= 0xE000) {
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
  const bool one = unit_count == 1 || (unit_count == 2 && units[0] >= 0xD800 && units[0] < 0xDC00);
  return one ? static_cast<std::size_t>(count) : 0;
}

}  // namespace posix
