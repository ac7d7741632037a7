#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "converter/banner.h"
#include "platform/simulated/simulated_platform.h"
#include "support/console.h"

namespace {

const std::string kTitle = "Wexlor Version 1.0 - Convert text file from ASCII to UNICODE.";
const std::string kCopyright =
    "Copyright (C) 2026 The Wexlor authors - https://wexlor.example.org/";

struct HelpLine {
  int leading_blanks;
  std::size_t length;
  std::string text;
};

const HelpLine kHelp[] = {
    {0, 6, "USAGE:"},
    // The Linux program's file and command; the Windows program's usage line
    // names Wexlor.exe and is 43 characters long (tests/e2e/wine_test.cpp).
    {3, 39, "   wexlor InFile OutFile [/y] [/? | /h]"},
    {0, 6, "WHERE:"},
    {3, 49, "   InFile      Source ASCII text file to convert."},
    {3, 59, "   OutFile     Destination file that will contains UNICODE."},
    {3, 76, "   /q          Activate the quiet mode, that is perform a conversion without"},
    {15, 32, "               display anything."},
    {3, 73, "   /y          Do not ask for confirmation before overwriting an existing"},
    {15, 32, "               destination file."},
    {3, 39, "   /? | /h     Display this brief help."},
    {0, 13, "RETURN VALUE:"},
    {3, 73, "   If the program succeeds, the return value is zero otherwise the return"},
    {3, 20, "   value is nonzero."},
    {0, 5, "NOTE:"},
    {3, 78, "   When you use the / q option without the / y if the destination file already"},
    {3, 43, "   exists, the conversion will not be made."},
    {0, 8, "EXAMPLE:"},
    {3, 34, "   wexlor /y ascii.txt unicode.txt"},
};

std::vector<std::string> HelpScreen() {
  std::vector<std::string> lines{kTitle, kCopyright};
  for (const HelpLine& line : kHelp) lines.push_back(line.text);
  return lines;
}

// The rows a list of lines fills on a buffer `width` cells wide: a longer
// line goes on at the start of the next row, and a line that ends exactly
// at the edge leaves an empty row behind it.
std::vector<std::string> Rows(const std::vector<std::string>& lines, std::size_t width) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at < line.size(); at += width) rows.push_back(line.substr(at, width));
    if (line.empty() || line.size() % width == 0) rows.push_back("");
  }
  return rows;
}

struct Console {
  explicit Console(int width = 80, int height = 25) : platform(width, height), system(platform) {
    ConsoleSetUp(system);
  }
  sim::SimulatedPlatform platform;
  System system;
};

// A row as the buffer holds it, blanks up to the edge included.
std::u16string Padded(const std::string& text, int width) {
  std::u16string row(text.begin(), text.end());
  row.resize(static_cast<std::size_t>(width), u' ');
  return row;
}

void ExpectScreen(const sim::SimulatedPlatform& platform, const std::vector<std::string>& rows) {
  ASSERT_GE(platform.height(), static_cast<int>(rows.size()));
  for (int y = 0; y < platform.height(); ++y) {
    const std::size_t row = static_cast<std::size_t>(y);
    EXPECT_EQ(platform.Row(y), Padded(row < rows.size() ? rows[row] : "", platform.width()))
        << "row " << y;
  }
  // Nothing is printed after the last line: the cursor stands at the start
  // of the row behind it.
  EXPECT_EQ(platform.cursor().X, 0);
  EXPECT_EQ(platform.cursor().Y, static_cast<int>(rows.size()));
}

TEST(ShowBanner, HelpScreenIsTwentyLinesWithNoBlankLine) {
  for (const HelpLine& line : kHelp) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.text.size(), line.length);
    EXPECT_EQ(line.text.find_first_not_of(' '), static_cast<std::size_t>(line.leading_blanks));
  }
  EXPECT_EQ(kTitle.size(), 61u);

  Console console;
  ShowBanner(console.system, 1);
  ExpectScreen(console.platform, HelpScreen());
}

TEST(ShowBanner, AnyOtherModeShowsTheBannerAlone) {
  for (int mode : {2, 0, 3, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(mode);
    Console console;
    ShowBanner(console.system, mode);
    ExpectScreen(console.platform, {kTitle, kCopyright});
  }
}

TEST(ShowBanner, LinesWrapAtTheEdgeOfANarrowBuffer) {
  // 61 is the banner's own width and 78 the widest help line's.
  for (int width : {40, 61, 78}) {
    SCOPED_TRACE(width);
    Console console(width, 60);
    ShowBanner(console.system, 1);
    ExpectScreen(console.platform, Rows(HelpScreen(), static_cast<std::size_t>(width)));
  }

  // The same picture, told row by row.
  Console narrow(40, 25);
  ShowBanner(narrow.system, 2);
  ExpectScreen(narrow.platform, {kTitle.substr(0, 40), kTitle.substr(40),
                                 kCopyright.substr(0, 40), kCopyright.substr(40)});

  Console exact(61, 25);
  ShowBanner(exact.system, 2);
  ExpectScreen(exact.platform, {kTitle, "", kCopyright.substr(0, 61), kCopyright.substr(61)});
}

}  // namespace
