// The names of code pages in one place: Windows code page numbers, the
// names iconv knows, the locale's character set, and the other names each
// goes by. Every part of the program that reads the locale's character set
// asks here, so all of them agree on what a name means.
#pragma once

#include <string>
#include <string_view>

namespace encoding {

// Upper case without "-" and "_", so that "utf8", "UTF-8" and "Utf_8" are
// one name.
std::string FoldedName(std::string_view name);

// The name iconv knows a code page by: a Windows code page number ("1252",
// "65001", "54936") as its character set ("CP1252", "UTF-8", "GB18030"),
// any other name as it is.
std::string CharsetFor(std::string_view name);

// The Windows code page a name stands for, whose own table the program
// has (windows_code_pages.h): its number ("950"), or a name Windows gives
// it ("CP950", "WINDOWS-1252", "MS932", "WINDOWS-31J"); 0 for any other
// name, among them those of other standards ("BIG5", "SHIFT_JIS",
// "EUC-KR", "GB2312", "GBK", "ISO-8859-1"), which keep their own tables.
unsigned WindowsCodePageOf(std::string_view name);

// The Windows code page number of the character set iconv knows as
// `charset` ("CP1252" 1252, "UTF-8" 65001, "SHIFT_JIS" 932); 0 for one
// that has none.
unsigned WindowsNumber(std::string_view charset);

// What a character set is, by any of its names.
bool IsUtf8Charset(std::string_view charset);
bool IsUtf7Charset(std::string_view charset);
bool IsAsciiCharset(std::string_view charset);
// Characters of one byte, or a lead byte and one more: the double-byte
// code pages (932, 936, 949, 950, Johab, EUC-KR, EUC-CN) by their names.
bool IsDoubleByteCharset(std::string_view charset);
// EUC-JP by our own decoder: 51932, or a name iconv gives it ("EUC-JP",
// "EUCJP", "UJIS"). 20932, Windows' other EUC-JP, is not among them.
bool IsEucJpName(std::string_view name);

// The character set a locale whose nl_langinfo(CODESET) is `codeset`
// stands for: plain ASCII (the C and POSIX locales) and none at all mean
// UTF-8, as for the other current tools; any name of UTF-8 is "UTF-8".
std::string CharsetForLocale(std::string_view codeset);

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), by
// CharsetForLocale: asked of a locale object of its own, so the process's
// own locale stays as it is. UTF-8 when the locale cannot be had.
std::string LocaleCharset();

}  // namespace encoding
