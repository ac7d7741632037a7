// Every byte and every lead byte with every second byte of each Windows
// code page, each sequence decoded on its own under Wine, against the tables
// that tools/windows_tables.cpp made from this system's iconv and the
// additions of platform/encoding/windows_code_pages.h. The ANSI code pages go through
// the Windows program itself, its ANSI code page set by the locale; the
// others, which no locale makes the ANSI one, through
// tests/drivers/decode_code_page.cpp, which decodes as the program does.
// Every sequence Windows maps must be the same character in the tables; the
// sequences Windows does not map (it gives its default character) must be
// no character in the tables, so that the error rule applies to them: those
// are counted and listed.
//
// How a sequence is decoded alone: each one is followed by bytes that no
// lead byte can join. A byte b is written as "b 20 20 0A": Windows gives
// its unit, then 0020 0020 000A; if b is a lead byte, it takes the first
// blank, and the rest is 0020 000A. A pair is written as "l t 20 0A": the
// pair's unit, then 0020 000A; where the lead byte does not take its second
// byte (Windows leaves a NUL), the unit of t comes between. Anything else
// stops the test: the output could be read in more than one way.
//
// The same sequences then go through the Linux program, which carries the
// tables: every sequence Windows maps must be Windows' character there
// too, and every other one U+FFFD (for the lead byte alone where the second
// byte is ASCII, which is read again); those, where only the error rule
// differs, are counted.
//
// With WEXLOR_WINDOWS_REFERENCE set to a folder, Windows' decoding of each
// code page is written there as NNN.txt, a line a sequence ("A4A4 4E2D"),
// for other references to be compared with.
//
// Skips when Wine or the built Windows program is not there.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty_harness.h"
#include "wine_prefix.h"
#include "windows_tables.inc"

namespace e2e {
namespace {

constexpr int kWineWaitMs = 60000;
constexpr char16_t kNone = 0xFFFD;

struct AnsiCodePage {
  unsigned number;
  const char* language;  // whose UTF-8 locale gives Wine this ANSI code page
  // The default character Windows gives for what it does not map, and the
  // sequence that is that character itself.
  char16_t default_unit = u'?';
  std::string default_bytes = "?";
};

const AnsiCodePage kAnsiCodePages[] = {
    {874, "th_TH"},  {932, "ja_JP", 0x30FB, "\x81\x45"},
    {936, "zh_CN"},  {949, "ko_KR"},
    {950, "zh_TW"},  {1250, "cs_CZ"},
    {1251, "ru_RU"}, {1252, "en_US"},
    {1253, "el_GR"}, {1254, "tr_TR"},
    {1255, "he_IL"}, {1256, "ar_EG"},
    {1257, "lt_LT"}, {1258, "vi_VN"},
};

// What Windows made of each sequence on its own.
struct WindowsDecoding {
  std::array<bool, 256> lead{};
  std::array<char16_t, 256> single{};  // for the bytes that begin no pair
  std::map<unsigned, std::u16string> pairs;  // lead * 256 + second byte
};

// The UTF-16LE units of a file that begins with FF FE.
std::optional<std::u16string> Units(const std::string& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    return std::nullopt;
  }
  std::u16string units;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return units;
}

// Runs of Windows programs under Wine in one prefix.
class WindowsRun {
 public:
  WindowsRun(const std::string& wine, const WinePrefix& prefix) : wine_(wine), prefix_(prefix) {}

  // `input` through `command` (a Windows program and its first arguments;
  // the names of the input and the output follow) under `locale`: the
  // units written, or why there are none.
  std::optional<std::u16string> Convert(const std::vector<std::string>& command,
                                        const std::string& locale, const std::string& input,
                                        std::string& why) const {
    TempDir dir;
    dir.Write("in.bin", input);
    std::vector<std::string> arguments = command;
    arguments.push_back("in.bin");
    arguments.push_back("out.bin");
    RunOptions options;
    options.argv = Argv(wine_, arguments);
    options.cwd = dir.path();
    options.Set("LC_ALL", locale);
    prefix_.AddTo(options);
    prefix_.AddLocale(options, locale);
    PtyRun run(options);
    if (!run.error().empty()) {
      why = run.error();
      return std::nullopt;
    }
    if (!run.WaitForExit(kWineWaitMs) || run.ExitCode() != 0) {
      why = "the program did not end well: " + run.Describe();
      return std::nullopt;
    }
    std::optional<std::u16string> units = Units(dir.Read("out.bin"));
    if (!units) why = "out.bin is no UTF-16LE file with its mark";
    return units;
  }

 private:
  std::string wine_;
  const WinePrefix& prefix_;
};

// How one code page reaches Windows: the command, and the locale it runs in.
struct WindowsWay {
  std::vector<std::string> command;
  std::string locale;
};

std::string Hex(unsigned value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Every byte, then every pair of the lead bytes found, each on its own.
std::optional<WindowsDecoding> DecodeUnderWindows(const WindowsRun& windows,
                                                  const WindowsWay& way, std::string& why) {
  WindowsDecoding decoding;
  std::string input;
  for (int value = 0; value < 256; ++value) {
    input += static_cast<char>(value);
    input += "\x20\x20\x0A";
  }
  std::optional<std::u16string> units = windows.Convert(way.command, way.locale, input, why);
  if (!units) return std::nullopt;
  std::size_t at = 0;
  for (unsigned value = 0; value < 256; ++value) {
    const std::u16string rest = units->substr(at, 4);
    if (rest.size() == 4 && rest.compare(1, 3, u"\x20\x20\n") == 0) {
      decoding.single[value] = rest[0];
      at += 4;
    } else if (rest.size() >= 3 && rest.compare(1, 2, u"\x20\n") == 0) {
      decoding.lead[value] = true;
      at += 3;
    } else {
      why = "the byte " + Hex(value, 2) + " alone gave more than one reading";
      return std::nullopt;
    }
  }
  if (at != units->size()) {
    why = "more output than the bytes alone explain";
    return std::nullopt;
  }

  input.clear();
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; decoding.lead[lead] && trail < 256; ++trail) {
      input += static_cast<char>(lead);
      input += static_cast<char>(trail);
      input += "\x20\x0A";
    }
  }
  if (input.empty()) return decoding;
  units = windows.Convert(way.command, way.locale, input, why);
  if (!units) return std::nullopt;
  at = 0;
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; decoding.lead[lead] && trail < 256; ++trail) {
      const std::u16string rest = units->substr(at, 4);
      std::size_t length;
      if (rest.size() >= 3 && rest.compare(1, 2, u"\x20\n") == 0) {
        length = 1;
      } else if (rest.size() == 4 && rest.compare(2, 2, u"\x20\n") == 0) {
        length = 2;
      } else {
        why = "the pair " + Hex(lead * 256 + trail, 4) + " gave more than one reading";
        return std::nullopt;
      }
      decoding.pairs[lead * 256 + trail] = rest.substr(0, length);
      at += length + 2;
    }
  }
  if (at != units->size()) {
    why = "more output than the pairs alone explain";
    return std::nullopt;
  }
  return decoding;
}

// What iconv makes of a sequence alone: its one code unit, or none.
class Iconv {
 public:
  explicit Iconv(const char* charset) : cd_(iconv_open("UTF-16LE", charset)) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  std::optional<char16_t> Unit(const std::string& bytes) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in_bytes = bytes;
    char* in = in_bytes.data();
    std::size_t in_left = in_bytes.size();
    char out_bytes[16];
    char* out = out_bytes;
    std::size_t out_left = sizeof out_bytes;
    if (iconv(cd_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1) ||
        iconv(cd_, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1) ||
        sizeof out_bytes - out_left != 2) {
      return std::nullopt;
    }
    return static_cast<char16_t>(static_cast<unsigned char>(out_bytes[0]) |
                                 static_cast<unsigned char>(out_bytes[1]) << 8);
  }

 private:
  iconv_t cd_;
};

// Second bytes as ranges: "00-3F 7F-A0 FF".
std::string TrailRanges(const std::vector<unsigned>& trails) {
  std::string text;
  for (std::size_t i = 0; i < trails.size();) {
    std::size_t j = i;
    while (j + 1 < trails.size() && trails[j + 1] == trails[j] + 1) ++j;
    text += (text.empty() ? "" : " ") + Hex(trails[i], 2);
    if (j > i) text += "-" + Hex(trails[j], 2);
    i = j + 1;
  }
  return text;
}

// What the Linux program makes of the same inputs as DecodeUnderWindows:
// each byte's units and each pair's, up to the blanks behind them.
struct LinuxDecoding {
  std::array<std::u16string, 256> single;
  std::map<unsigned, std::u16string> pairs;
};

std::optional<std::u16string> RunLinux(unsigned number, const std::string& input,
                                       std::string& why) {
  TempDir dir;
  dir.Write("in.bin", input);
  RunOptions options;
  options.argv = Argv(WEXLOR_BINARY, {"/q", "/y", "in.bin", "out.bin"});
  options.cwd = dir.path();
  options.Set("WEXLOR_CODEPAGE", std::to_string(number));
  PtyRun run(options);
  if (!run.error().empty() || !run.WaitForExit(kWineWaitMs) || run.ExitCode() != 0) {
    why = "the Linux program did not end well: " + run.error() + run.Describe();
    return std::nullopt;
  }
  std::optional<std::u16string> units = Units(dir.Read("out.bin"));
  if (!units) why = "the Linux program's out.bin is no UTF-16LE file with its mark";
  return units;
}

std::optional<LinuxDecoding> DecodeUnderLinux(unsigned number, const WindowsDecoding& windows,
                                              std::string& why) {
  LinuxDecoding decoding;
  std::string input;
  for (int value = 0; value < 256; ++value) {
    input += static_cast<char>(value);
    input += "\x20\x20\x0A";
  }
  std::optional<std::u16string> units = RunLinux(number, input, why);
  if (!units) return std::nullopt;
  // No ASCII byte is taken by a lead byte: four units a byte.
  if (units->size() != 4 * 256) {
    why = "the Linux program's bytes alone are not four units each";
    return std::nullopt;
  }
  for (unsigned value = 0; value < 256; ++value) {
    decoding.single[value] = units->substr(4 * value, 1);
  }
  input.clear();
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; windows.lead[lead] && trail < 256; ++trail) {
      input += static_cast<char>(lead);
      input += static_cast<char>(trail);
      input += "\x20\x0A";
    }
  }
  if (input.empty()) return decoding;
  units = RunLinux(number, input, why);
  if (!units) return std::nullopt;
  std::size_t at = 0;
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0; windows.lead[lead] && trail < 256; ++trail) {
      const std::u16string rest = units->substr(at, 4);
      std::size_t length;
      if (rest.size() >= 3 && rest.compare(1, 2, u"\x20\n") == 0) {
        length = 1;
      } else if (rest.size() == 4 && rest.compare(2, 2, u"\x20\n") == 0) {
        length = 2;
      } else {
        why = "the Linux program's pair " + Hex(lead * 256 + trail, 4) + " reads more than one way";
        return std::nullopt;
      }
      decoding.pairs[lead * 256 + trail] = rest.substr(0, length);
      at += length + 2;
    }
  }
  return decoding;
}

struct Counts {
  unsigned both = 0;          // iconv and Windows map it, alike
  unsigned added = 0;         // only Windows maps it, and the additions give it
  unsigned error_rule = 0;    // Windows does not map it either
  unsigned unexplained = 0;
};

// Windows' decoding of the code page `number` against its table: every
// sequence Windows maps is the same character there, every other one no
// character. `default_unit`: what Windows gives for a sequence it does not
// map; `default_bytes`: the sequence that is that character itself.
void CompareWithWindows(const WindowsRun& windows, const WindowsWay& way, unsigned number,
                        char16_t default_unit = u'?', const std::string& default_bytes = "?") {
  SCOPED_TRACE(number);
  const windows_code_pages::Table* table = nullptr;
  for (const auto& entry : windows_code_pages::kTables) {
    if (entry.number == number) table = &entry;
  }
  ASSERT_NE(table, nullptr) << "no table was made for " << number;
  std::string why;
  const std::optional<WindowsDecoding> decoding = DecodeUnderWindows(windows, way, why);
  ASSERT_TRUE(decoding.has_value()) << why;
  const std::optional<LinuxDecoding> linux_decoding = DecodeUnderLinux(number, *decoding, why);
  ASSERT_TRUE(linux_decoding.has_value()) << why;
  const char* reference_folder = std::getenv("WEXLOR_WINDOWS_REFERENCE");

  std::ostringstream reference;
  Iconv iconv(table->charset);
  Counts counts;
  unsigned linux_same = 0;        // Windows maps it, and the Linux program gives its character
  unsigned linux_error_rule = 0;  // Windows does not map it; the Linux program: U+FFFD
  std::vector<std::string> linux_listed;  // the first of those, for the output
  // The Linux program's units for `bytes`, against Windows' `units`.
  auto check_linux = [&](const std::string& bytes, const std::u16string& units,
                         const std::u16string& linux_units, bool mapped) {
    std::string shown;
    for (unsigned char byte : bytes) shown += Hex(byte, 2);
    if (mapped) {
      if (linux_units == units) {
        ++linux_same;
      } else if (++counts.unexplained <= 20) {
        ADD_FAILURE() << "the Linux program gives " << shown << " as U+"
                      << Hex(linux_units.empty() ? 0 : linux_units[0], 4) << ", Windows as U+"
                      << Hex(units[0], 4);
      }
      return;
    }
    const bool ascii_again = bytes.size() == 2 && static_cast<unsigned char>(bytes[1]) < 0x80;
    const std::u16string expected = ascii_again
                                        ? std::u16string{kNone, static_cast<char16_t>(bytes[1])}
                                        : std::u16string{kNone};
    if (linux_units == expected) {
      ++linux_error_rule;
      if (linux_listed.size() < 12) {
        std::string windows_shown;
        for (char16_t unit : units) windows_shown += " U+" + Hex(unit, 4);
        linux_listed.push_back(shown + ": Windows" + windows_shown + ", Linux U+FFFD" +
                               (ascii_again ? " and the second byte" : ""));
      }
    } else if (++counts.unexplained <= 20) {
      ADD_FAILURE() << "the Linux program gives " << shown << " no U+FFFD";
    }
  };
  // A fault of the tables would show in thousands of sequences: the
  // first few are enough to find it.
  auto fail = [&](const std::string& what) {
    if (++counts.unexplained <= 20) ADD_FAILURE() << what;
  };
  // The sequence `bytes`, which Windows gave as `units` and the table as
  // `ours`.
  auto check = [&](const std::string& bytes, const std::u16string& units, char16_t ours,
                   const std::u16string& linux_units) {
    // Windows' default character is also a character of its own, and a
    // rule may give it (20127's BF is "?" with the high bit dropped).
    const bool mapped = units.size() == 1 && (units[0] != default_unit ||
                                              bytes == default_bytes || ours == default_unit);
    check_linux(bytes, units, linux_units, mapped);
    if (!mapped) {
      ++counts.error_rule;
      if (ours != kNone) fail("the table maps what Windows does not: U+" + Hex(ours, 4));
      return;
    }
    if (ours != units[0]) {
      fail("U+" + Hex(ours, 4) + " where Windows gives U+" + Hex(units[0], 4));
    } else if (iconv.Unit(bytes) == units[0]) {
      ++counts.both;
    } else {
      ++counts.added;
    }
  };
  auto line = [&](const std::string& bytes, const std::u16string& units) {
    for (unsigned char byte : bytes) reference << Hex(byte, 2);
    for (char16_t unit : units) reference << ' ' << Hex(unit, 4);
    reference << '\n';
  };

  for (unsigned value = 0; value < 256; ++value) {
    const bool lead = table->row[value] != 0;
    ASSERT_EQ(lead, decoding->lead[value]) << "the byte " << Hex(value, 2) << " begins pairs "
                                           << (lead ? "in the table only" : "in Windows only");
    if (lead) continue;
    const std::string bytes(1, static_cast<char>(value));
    SCOPED_TRACE("the byte " + Hex(value, 2));
    check(bytes, std::u16string(1, decoding->single[value]), table->single[value],
          linux_decoding->single[value]);
    line(bytes, std::u16string(1, decoding->single[value]));
  }
  // The pairs Windows does not map, by lead byte: consecutive lead bytes
  // with the same second bytes share a line.
  std::vector<std::pair<std::string, std::string>> unmapped;  // leads, second bytes
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!decoding->lead[lead]) continue;
    const char16_t* row = table->pairs + (table->row[lead] - 1) * 256;
    std::vector<unsigned> left;
    for (unsigned trail = 0; trail < 256; ++trail) {
      const std::string bytes = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string& units = decoding->pairs.at(lead * 256 + trail);
      SCOPED_TRACE("the pair " + Hex(lead * 256 + trail, 4));
      const unsigned before = counts.error_rule;
      check(bytes, units, row[trail], linux_decoding->pairs.at(lead * 256 + trail));
      if (counts.error_rule != before) left.push_back(trail);
      line(bytes, units);
    }
    if (left.empty()) continue;
    const std::string trails = TrailRanges(left);
    if (!unmapped.empty() && unmapped.back().second == trails &&
        std::stoul(unmapped.back().first.substr(unmapped.back().first.size() - 2), nullptr,
                   16) == lead - 1) {
      std::string& leads = unmapped.back().first;
      if (leads.size() > 2 && leads[leads.size() - 3] == '-') leads.resize(leads.size() - 3);
      leads += "-" + Hex(lead, 2);
    } else {
      unmapped.emplace_back(Hex(lead, 2), trails);
    }
  }

  std::printf("%u: %u as iconv and Windows both, %u by the additions (iconv has none or "
              "another), %u where only the error rule differs, %u unexplained\n",
              number, counts.both, counts.added, counts.error_rule,
              counts.unexplained);
  for (const auto& [leads, trails] : unmapped) {
    std::printf("  %u pairs Windows does not map: lead %s, second bytes %s\n", number,
                leads.c_str(), trails.c_str());
  }
  std::printf("%u: the Linux program: %u as Windows, %u where only the error rule differs "
              "(Windows' default character, the Linux program U+FFFD)\n",
              number, linux_same, linux_error_rule);
  for (const std::string& listed : linux_listed) std::printf("  %u %s\n", number, listed.c_str());
  if (linux_error_rule > linux_listed.size()) {
    std::printf("  %u ... and %zu more\n", number, linux_error_rule - linux_listed.size());
  }
  EXPECT_EQ(counts.unexplained, 0u);
  if (reference_folder != nullptr && *reference_folder != '\0') {
    std::ofstream(std::string(reference_folder) + "/" + std::to_string(number) +
                  ".txt")
        << reference.str();
  }
}

TEST(WindowsTables, AnsiCodePagesDecodeAsTheWindowsProgramDecodes) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();
  std::vector<std::string> languages;
  for (const AnsiCodePage& code_page : kAnsiCodePages) languages.push_back(code_page.language);
  ASSERT_TRUE(prefix.MakeLocales(languages))
      << "localedef could not make the UTF-8 locales of every language (package locales)";
  const WindowsRun windows(wine, prefix);
  for (const AnsiCodePage& code_page : kAnsiCodePages) {
    CompareWithWindows(windows, {{program, "/q", "/y"}, std::string(code_page.language) + ".UTF-8"},
                       code_page.number, code_page.default_unit, code_page.default_bytes);
  }
}

// A text of 300,000 characters in 950, one in a thousand a user-defined
// (EUDC) pair, the rest Chinese, blanks and line ends: the Linux program's
// output is the Windows program's, byte for byte.
TEST(WindowsTables, TextWithUserDefinedCharactersIsTheWindowsProgramsOutput) {
  const std::string program = WindowsProgram();
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(program, wine); !why.empty()) GTEST_SKIP() << why;
  WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();
  ASSERT_TRUE(prefix.MakeLocales({"zh_TW"})) << "localedef could not make zh_TW.UTF-8";
  // 中文測試 and their kind, and EUDC pairs from every user-defined block.
  const std::string common[] = {"\xA4\xA4", "\xA4\xE5", "\xB4\xFA", "\xB8\xD5", "\xA5\x78",
                                "\xC6\x57", "\xA1\x40", "\xA4\x40"};
  const std::string user_defined[] = {"\xFA\xA1", "\xFE\xFE", "\x8E\x40", "\xA0\xFE",
                                      "\x81\x40", "\x8D\x7E"};
  std::string input;
  std::size_t eudc = 0;
  for (std::size_t k = 1; k <= 300000; ++k) {
    if (k % 1000 == 500) {
      input += user_defined[eudc++ % std::size(user_defined)];
    } else if (k % 61 == 0) {
      input += '\n';
    } else if (k % 7 == 0) {
      input += ' ';
    } else {
      input += common[(k * 31) % std::size(common)];
    }
  }
  ASSERT_EQ(eudc, 300u);
  const WindowsRun windows(wine, prefix);
  std::string why;
  const std::optional<std::u16string> from_windows =
      windows.Convert({program, "/q", "/y"}, "zh_TW.UTF-8", input, why);
  ASSERT_TRUE(from_windows.has_value()) << why;
  const std::optional<std::u16string> from_linux = RunLinux(950, input, why);
  ASSERT_TRUE(from_linux.has_value()) << why;
  ASSERT_EQ(from_windows->size(), 300000u);
  EXPECT_TRUE(*from_linux == *from_windows) << "the two programs' outputs differ";
  EXPECT_EQ(std::count_if(from_linux->begin(), from_linux->end(),
                          [](char16_t unit) { return unit >= 0xE000 && unit < 0xF900; }),
            300);
}

TEST(WindowsTables, OtherCodePagesDecodeAsWindowsDecodes) {
  const std::string decoder =
      std::filesystem::path(WindowsProgram()).parent_path().string() + "/decode_code_page.exe";
  const std::string wine = OnPath("wine");
  if (const std::string why = WhyNoWine(decoder, wine); !why.empty()) GTEST_SKIP() << why;
  WinePrefix prefix;
  ASSERT_TRUE(prefix.made()) << "wineboot could not make a prefix in " << prefix.path();
  const WindowsRun windows(wine, prefix);
  for (const windows_code_pages::CodePage& code_page : windows_code_pages::kCodePages) {
    const bool ansi =
        std::any_of(std::begin(kAnsiCodePages), std::end(kAnsiCodePages),
                    [&](const AnsiCodePage& ansi) { return ansi.number == code_page.number; });
    // Johab's table is iconv's (platform/encoding/windows_code_pages.h says where it
    // is not Windows').
    if (ansi || !code_page.checked_against_windows) continue;
    CompareWithWindows(windows, {{decoder, std::to_string(code_page.number)}, "C.UTF-8"},
                       code_page.number);
  }
}

}  // namespace
}  // namespace e2e
