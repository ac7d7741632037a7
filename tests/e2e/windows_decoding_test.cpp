// The Windows code pages on the built program: Windows' own characters
// (user-defined pairs, C1 controls) and the error rule, by which a pair
// that is no character never changes what the bytes behind it mean.
#include <string>

#include <gtest/gtest.h>

#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// The mark, then each unit little-endian.
std::string Utf16(const std::u16string& units) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(WindowsDecoding, WindowsCharactersAndTheErrorRule) {
  struct Case {
    const char* code_page;
    std::string bytes;
    std::u16string units;
  };
  const Case cases[] = {
      // 中文, an EUDC character, 測試: as Windows has them.
      {"950", "\xA4\xA4\xA4\xE5\xFA\xA1\xB4\xFA\xB8\xD5", u"\u4E2D\u6587\uE03F\u6E2C\u8A66"},
      {"936", "\xD6\xD0\xCE\xC4\xAA\xA1\xB2\xE2\xCA\xD4", u"\u4E2D\u6587\uE000\u6D4B\u8BD5"},
      {"949", "\xC9\xA1\x41", u"\uE000A"},
      // A pair that is no character is one U+FFFD (Windows: "?"); 中 after it.
      {"950", "\xA3\xC0\xA4\xA4", u"\uFFFD\u4E2D"},
      {"1252", "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      // The names Windows gives a code page mean its table.
      {"CP950", "\xFA\xA1", u"\uE03F"},
      {"MS936", "\xAA\xA1", u"\uE000"},
      {"WINDOWS-1252", "\x81", u"\u0081"},
      // The error rule: an ASCII byte after a lead byte is never swallowed
      // (Windows takes even CR LF), a lead byte at the end is U+FFFD.
      {"950", "\xA4\r\n", u"\uFFFD\r\n"},
      {"932", "\x82\x41\x82", u"\uFFFDA\uFFFD"},
      {"949", "\xA2\xE8\x41", u"\uFFFDA"},
      // 1255 keeps a letter and its mark apart, as Windows does.
      {"1255", "\xE0\xC8", u"\u05D0\u05B8"},
      {"1255", "\xCA", u"\u05BA"},
      // Another standard's name keeps that standard's table: BIG5 has no
      // lead byte FA, so A1 41 is its fullwidth comma.
      {"BIG5", "\xFA\xA1\x41", u"\uFFFD\uFF0C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    Program program({"/q", "/y", "in.txt", "out.txt"});
    program.options.Set("WEXLOR_CODEPAGE", c.code_page);
    program.dir.Write("in.txt", c.bytes);
    PtyRun run(program.options);
    ASSERT_TRUE(run.error().empty()) << run.error();
    ASSERT_TRUE(run.WaitForExit(10000)) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
    EXPECT_EQ(program.dir.Read("out.txt"), Utf16(c.units));
  }
}

}  // namespace
}  // namespace e2e
