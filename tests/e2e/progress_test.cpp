// A conversion that lasts more than a second, on a real terminal: it shows
// how far it has come while it runs, and the screen it leaves is the one a
// short conversion leaves.
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "help_screen.h"
#include "process_probe.h"
#include "pty_harness.h"

namespace e2e {
namespace {

TEST(Progress, ALongConversionShowsHowFarItHasComeAndLeavesNoTrace) {
  constexpr long long kSize = 64LL << 20;
  const std::string report = "Input (ASCII) 67108864 bytes, Output (UNICODE)-1 bytes.";
  const std::regex note(R"(Converting: \d{1,3}% \(\d+ of 64 MiB\))");
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard output redirected" : "on the terminal");
    TempDir dir;
    { std::ofstream(dir.File("in.bin")); }
    ASSERT_EQ(truncate(dir.File("in.bin").c_str(), kSize), 0);
    RunOptions options;
    // At the lowest priority: the other tests go on beside it undisturbed.
    options.argv = {"nice", "-n", "19", WEXLOR_BINARY, "/y", "in.bin", "/dev/null"};
    options.cwd = dir.path();
    options.Set("WEXLOR_CODEPAGE", "1252");
    // Text of the program's goes to the terminal all the same, through
    // standard error.
    if (redirected) options.stdout_file = dir.File("stdout");
    PtyRun run(options);

    // Every text the report's row shows on the way, however briefly.
    std::vector<std::string> seen;
    run.OnChange([&] {
      const std::string row = run.Row(2);
      if (seen.empty() || seen.back() != row) seen.push_back(row);
    });
    // Held in the middle of its reading for longer than a second, so that
    // it has been converting that long when it goes on.
    ASSERT_TRUE(StopWhileReading(run, dir.path(), dir.File("in.bin"), kSize)) << run.Describe();
    run.Pump(1200);
    run.Continue();
    ASSERT_TRUE(run.WaitForExit(45000)) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe();

    std::size_t notes = 0;
    for (const std::string& row : seen) notes += std::regex_match(row, note) ? 1 : 0;
    EXPECT_GE(notes, 1u) << "no progress was shown";

    // The final screen: the banner, the report line below it, the cursor
    // on the next row; of the note nothing, not even its colours.
    std::vector<std::string> rows = run.Rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    ASSERT_EQ(rows.size(), 3u) << run.Describe();
    EXPECT_EQ(rows[0], kBanner);
    EXPECT_NE(rows[1].find(" - "), std::string::npos);
    EXPECT_EQ(rows[2], report);
    EXPECT_EQ(run.CursorRow(), 3);
    EXPECT_EQ(run.CursorCol(), 0);
    for (int column = static_cast<int>(report.size()); column < 80; ++column) {
      const Cell cell = run.CellAt(2, column);
      const Cell untouched = run.CellAt(10, column);
      EXPECT_EQ(cell.text, untouched.text) << column;
      EXPECT_EQ(cell.fg, untouched.fg) << column;
      EXPECT_EQ(cell.bg, untouched.bg) << column;
    }
    if (redirected) {
      EXPECT_EQ(dir.Read("stdout"), "");
    }
  }
}

}  // namespace
}  // namespace e2e
