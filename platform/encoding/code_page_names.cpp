/*
 * Code page names are matched here by folding them to one spelling and looking that up in small
 * constant tables, with prefix and number rules for the regular families. CharsetFor goes from a
 * Windows number to an iconv name and WindowsNumber goes back, though not as an exact inverse,
 * since 20932 and 51932 both give EUC-JP. LocaleCharset feeds the locale's codeset through
 * CharsetForLocale. Nothing is kept between calls.
 */
#include "platform/encoding/code_page_names.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/encoding/windows_code_pages.h"

namespace encoding {

namespace {

// The Windows numbers whose iconv names are not "CP" and the number.
struct Numbered {
  long number;
  const char* charset;
};

constexpr Numbered kNumbers[] = {
    {65001, "UTF-8"},        {65000, "UTF-7"},      {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},      {12000, "UTF-32LE"},   {12001, "UTF-32BE"},
    {20127, "ANSI_X3.4-1968"}, {874, "WINDOWS-874"}, {1361, "JOHAB"},
    {10000, "MACINTOSH"},    {20866, "KOI8-R"},     {21866, "KOI8-U"},
    {20932, "EUC-JP"},       {51932, "EUC-JP"},     {51936, "EUC-CN"},
    {51949, "EUC-KR"},       {54936, "GB18030"},    {50220, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
};

// The other names, folded (FoldedName).
constexpr std::string_view kUtf8Names[] = {"UTF8"};
constexpr std::string_view kUtf7Names[] = {"UTF7"};
// Entries in these lists must already be folded, because Among folds only its argument:
// "ANSI_X3.4-1968" is found as "ANSIX3.41968", its dot kept.
constexpr std::string_view kAsciiNames[] = {"ANSIX3.41968", "ASCII", "USASCII", "646"};
// Bare numbers do not match here; "932" does once CharsetFor has made it "CP932".
constexpr std::string_view kDoubleByteNames[] = {
    "CP932", "MS932",  "WINDOWS31J", "SJIS",    "SHIFTJIS", "MSKANJI", "CP936",
    "MS936", "WINDOWS936", "GBK",    "CP949",   "UHC",      "MSCP949", "CP950",
    "BIG5",  "JOHAB",  "CP1361",     "EUCKR",   "EUCCN",    "GB2312",
};
// Holds the number itself, since after CharsetFor 51932 and 20932 can no longer be told apart.
constexpr std::string_view kEucJpNames[] = {"51932", "EUCJP", "UJIS", "CSEUCPKDFMTJAPANESE"};

template <std::size_t N>
bool Among(const std::string_view (&names)[N], std::string_view charset) {
  const std::string folded = FoldedName(charset);
  return std::find(std::begin(names), std::end(names), folded) != std::end(names);
}

bool AllDigits(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FoldedName(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Only ASCII letters are changed, by arithmetic rather than toupper, so the result does not
    // depend on the process's locale.
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::string CharsetFor(std::string_view name) {
  if (!AllDigits(name)) return std::string(name);
  // Longer numbers match no entry below, and stopping here keeps strtol within range.
  if (name.size() > 6) return "CP" + std::string(name);
  const long number = std::strtol(std::string(name).c_str(), nullptr, 10);
  for (const Numbered& entry : kNumbers) {
    if (entry.number == number) return entry.charset;
  }
  // The ISO 8859 parts are numbered in sequence: 28605 - 28590 gives "ISO-8859-15".
  if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
  return "CP" + std::string(name);
}

unsigned WindowsCodePageOf(std::string_view name) {
  std::string folded = FoldedName(name);
  // "31J" is not all digits, so the prefix loop would leave this name unresolved.
  if (folded == "WINDOWS31J") folded = "932";
  for (const std::string_view prefix : {"CP", "WINDOWS", "MSCP", "MS"}) {
    // A prefix is dropped only when digits alone follow, so "MSCP949" fails "MS" but becomes "949"
    // by "MSCP", whatever the order.
    if (folded.starts_with(prefix) && AllDigits(std::string_view(folded).substr(prefix.size()))) {
      folded.erase(0, prefix.size());
      break;
    }
  }
  if (!AllDigits(folded) || folded.size() > 5) return 0;
  const auto number = static_cast<unsigned>(std::strtoul(folded.c_str(), nullptr, 10));
  return windows_code_pages::FindCodePage(number) != nullptr ? number : 0;
}

unsigned WindowsNumber(std::string_view charset) {
  const std::string name = FoldedName(charset);
  // The number behind `prefix`, or 0 when the name lacks the prefix or anything but one to five
  // digits follows, so callers can simply try the next.
  auto number_after = [&](std::string_view prefix) -> unsigned {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    if (digits.size() > 5 || !AllDigits(digits)) return 0;
    return static_cast<unsigned>(std::strtoul(std::string(digits).c_str(), nullptr, 10));
  };
  for (std::string_view prefix : {"CP", "WINDOWS", "MS", "IBM"}) {
    if (const unsigned number = number_after(prefix); number != 0) return number;
  }
  // Folding has removed the hyphens: "ISO-8859-15" is "ISO885915" here, part 15, giving 28605.
  if (const unsigned part = number_after("ISO8859"); part >= 1 && part <= 16) return 28590 + part;
  static constexpr std::pair<std::string_view, unsigned> kNamed[] = {
      {"UTF8", 65001},      {"UTF7", 65000},     {"ANSIX3.41968", 20127}, {"ASCII", 20127},
      {"USASCII", 20127},   {"KOI8R", 20866},    {"KOI8U", 21866},        {"EUCJP", 51932},
      {"EUCCN", 51936},     {"GB2312", 51936},   {"EUCKR", 51949},        {"GB18030", 54936},
      {"ISO2022JP", 50220}, {"JOHAB", 1361},     {"MACINTOSH", 10000},    {"SHIFTJIS", 932},
      {"SJIS", 932},        {"WINDOWS31J", 932}, {"MSKANJI", 932},        {"GBK", 936},
      {"UHC", 949},         {"BIG5", 950},
  };
  for (const auto& [known, number] : kNamed) {
    if (name == known) return number;
  }
  return 0;
}

bool IsUtf8Charset(std::string_view charset) { return Among(kUtf8Names, charset); }
bool IsUtf7Charset(std::string_view charset) { return Among(kUtf7Names, charset); }
bool IsAsciiCharset(std::string_view charset) { return Among(kAsciiNames, charset); }
bool IsDoubleByteCharset(std::string_view charset) { return Among(kDoubleByteNames, charset); }
bool IsEucJpName(std::string_view name) { return Among(kEucJpNames, name); }

std::string CharsetForLocale(std::string_view codeset) {
  if (codeset.empty() || IsAsciiCharset(codeset) || IsUtf8Charset(codeset)) return "UTF-8";
  return std::string(codeset);
}

std::string LocaleCharset() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return "UTF-8";
  const char* codeset = nl_langinfo_l(CODESET, user);
  // The codeset string may belong to the locale object, so it is copied into `charset` before
  // freelocale.
  std::string charset = CharsetForLocale(codeset != nullptr ? codeset : "");
  freelocale(user);
  return charset;
}

}  // namespace encoding
