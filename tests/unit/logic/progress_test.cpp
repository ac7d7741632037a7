// The progress note of a long conversion on the simulated platform, whose
// clock moves on as each block is read: when it comes, how often it is
// redrawn, where it stands, and that the screen ends as it would without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/convert.h"
#include "converter/progress.h"
#include "platform/simulated/simulated_platform.h"
#include "support/console.h"

namespace {

using sim::SimulatedPlatform;

constexpr int kBlock = 1024;

// One conversion of `blocks` blocks, each read taking `us_per_read` of the
// clock, from a screen that already holds two rows of banner, the cursor
// at the start of the third. Every write made while the blocks are read is
// noted with the time of the read before it.
struct TimedConversion {
  struct Draw {
    std::uint64_t ms;  // when it was drawn
    int reads;         // blocks read by then
    std::string entry;  // as the transcript has it
  };

  explicit TimedConversion(int blocks, std::uint64_t us_per_read, int width = 80, int height = 25,
                           win::WORD attribute = 0x07)
      : sim(width, height, "1252", attribute), system(sim) {
    system.console.ConsoleOutputHandle = SimulatedPlatform::kStdOutput;
    sim.AddFile("in.txt", std::string(static_cast<std::size_t>(blocks) * kBlock, 'a'));
    sim.on_read = [this, us_per_read] {
      for (std::size_t i = seen; i < sim.transcript.size(); ++i) {
        if (sim.transcript[i].rfind("write ", 0) == 0) {
          draws.push_back({sim.clock_us / 1000, reads, sim.transcript[i]});
        }
      }
      seen = sim.transcript.size();
      if (sim.cursor().X != cursor.X || sim.cursor().Y != cursor.Y) cursor_moved = true;
      ++reads;
      sim.clock_us += us_per_read;
    };
  }

  // Prints the banner rows, then `before` on the row below them, and puts
  // the cursor at `column` of that row, where the report will go.
  void Prepare(const std::string& before = "", int column = 0) {
    const int row = std::min(2, sim.height() - 1);
    Print(0, "Wexlor 1.0 - the banner's first row");
    Print(1, "and its second row");
    Print(row, before);
    sim.SetCursor(column, row);
    cursor = sim.cursor();
  }
  void Print(int row, const std::string& text) {
    if (row >= sim.height()) return;
    sim.SetCursor(0, row);
    ConsoleWrite(system, std::u16string(text.begin(), text.end()));
  }

  ConversionOutcome Convert(bool quiet = false) {
    seen = sim.transcript.size();
    return ConvertFile(system, "in.txt", "out.txt", quiet);
  }

  SimulatedPlatform sim;
  System system;
  win::COORD cursor{0, 0};
  std::size_t seen = 0;
  int reads = 0;
  bool cursor_moved = false;
  std::vector<Draw> draws;
};

// Every cell with its attribute, and the cursor.
std::vector<std::string> Cells(const SimulatedPlatform& sim) {
  std::vector<std::string> rows;
  for (int y = 0; y < sim.height(); ++y) {
    std::string row;
    for (int x = 0; x < sim.width(); ++x) {
      const win::CHAR_INFO& cell = sim.Cell(x, y);
      row += static_cast<char>(cell.UnicodeChar);
      row += static_cast<char>('A' + cell.Attributes % 26);
    }
    rows.push_back(row);
  }
  rows.push_back("cursor " + std::to_string(sim.cursor().X) + "," + std::to_string(sim.cursor().Y));
  return rows;
}

// "write X,Y 'text'": the text.
std::string Written(const std::string& entry) {
  const std::size_t open = entry.find('\'');
  return entry.substr(open + 1, entry.size() - open - 2);
}

TEST(ConversionProgress, ComesAfterASecondAndIsRedrawnFourTimesASecond) {
  // 8000 blocks, 250 us each: two seconds, the clock looked at every 64 ms.
  constexpr int kBlocks = 8000;
  TimedConversion run(kBlocks, 250);
  run.Prepare();
  ASSERT_EQ(run.Convert(), ConversionOutcome::Complete);

  ASSERT_GE(run.draws.size(), 4u);
  EXPECT_LE(run.draws.size(), 5u);
  EXPECT_GE(run.draws.front().ms, 1000u);
  EXPECT_LT(run.draws.front().ms, 1100u);
  for (std::size_t i = 0; i < run.draws.size(); ++i) {
    const TimedConversion::Draw& draw = run.draws[i];
    SCOPED_TRACE(draw.entry);
    if (i > 0) {
      const std::uint64_t gap = draw.ms - run.draws[i - 1].ms;
      EXPECT_GE(gap, 250u);
      EXPECT_LT(gap, 350u);
    }
    // At the cursor, with the share read so far.
    EXPECT_EQ(draw.entry.rfind("write 0,2 'Converting: ", 0), 0u);
    const std::string percent = std::to_string(100 * draw.reads / kBlocks) + "% (";
    EXPECT_NE(Written(draw.entry).find(percent), std::string::npos) << percent;
  }
  EXPECT_FALSE(run.cursor_moved);
  // Blanked before the report line is written over it.
  const std::vector<std::string>& events = run.sim.transcript;
  std::size_t report = 0;
  while (report < events.size() && events[report].rfind("write 0,2 'Input", 0) != 0) ++report;
  ASSERT_GT(report, 0u);
  ASSERT_LT(report, events.size());
  const std::size_t cells = Written(run.draws.back().entry).size();
  EXPECT_EQ(events[report - 1], "write 0,2 '" + std::string(cells, ' ') + "'");
  EXPECT_EQ(run.sim.RowText(2), "Input (ASCII) 8192000 bytes, Output (UNICODE) 16384002 bytes.");
}

TEST(ConversionProgress, TheTextGivesTheShareAndBothCountsInOneUnit) {
  struct Case {
    std::uint64_t done, total;
    const char* text;
  } cases[] = {
      {0, 9999, "Converting: 0% (0 of 9999 bytes)"},
      {5000, 10000, "Converting: 50% (4 of 9 KiB)"},
      {3u << 20, 9000u << 10, "Converting: 34% (3072 of 9000 KiB)"},
      {(1ull << 30) - 1, 1ull << 30, "Converting: 99% (1023 of 1024 MiB)"},
      {5ull << 40, 5ull << 40, "Converting: 100% (5120 of 5120 GiB)"},
      // A file that grew while it was read.
      {3000, 2000, "Converting: 100% (3000 of 2000 bytes)"},
      {~0ull / 2, ~0ull, "Converting: 49% (7 of 15 EiB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.done, c.total), c.text);
}

// The same conversion with the clock moving and with the clock standing
// still (no note): the same screen, cell for cell, colours and cursor too.
TEST(ConversionProgress, TheScreenEndsAsWithoutIt) {
  struct Case {
    const char* name;
    int width, height;
    win::WORD attribute;
    std::string before;  // on the report's row
    int column;          // of the cursor on that row
  } cases[] = {
      {"plain", 80, 25, 0x07, "", 0},
      {"over old text", 80, 25, 0x07, std::string(79, '#'), 0},
      {"in other colours", 80, 25, 0x1E, "", 0},
      {"a narrow buffer", 20, 25, 0x07, "", 0},
      {"behind text on the row", 60, 25, 0x07, std::string(40, '>'), 40},
      {"on the last row", 80, 3, 0x07, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = std::min(2, c.height - 1);
    const std::string at = "write " + std::to_string(c.column) + "," + std::to_string(row) + " '";
    std::vector<std::string> ends[2];
    for (const bool timed : {true, false}) {
      TimedConversion run(2000, timed ? 1000 : 0, c.width, c.height, c.attribute);
      run.Prepare(c.before, c.column);
      ASSERT_EQ(run.Convert(), ConversionOutcome::Complete);
      EXPECT_FALSE(run.cursor_moved);
      if (timed) {
        // It was there, from the cursor on, and never in the row's last cell.
        ASSERT_FALSE(run.draws.empty());
        for (const auto& draw : run.draws) {
          EXPECT_EQ(draw.entry.rfind(at + "Converting: ", 0), 0u) << draw.entry;
          EXPECT_LE(static_cast<int>(Written(draw.entry).size()), c.width - 1 - c.column)
              << draw.entry;
        }
      } else {
        EXPECT_TRUE(run.draws.empty());
      }
      ends[timed ? 0 : 1] = Cells(run.sim);
    }
    EXPECT_EQ(ends[0], ends[1]);
  }
}

TEST(ConversionProgress, NothingIsShown) {
  struct Case {
    const char* name;
    int blocks;
    bool quiet;
    const char* failing;  // a platform call that fails
  } cases[] = {
      {"quiet", 8000, true, nullptr},
      {"a conversion that ends within the second", 3900, false, nullptr},
      {"an input whose size cannot be had", 8000, false, "GetFileInformationByHandle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimedConversion run(c.blocks, 250);
    run.Prepare();
    if (c.failing != nullptr) run.sim.FailCall(c.failing, win::ERROR_ACCESS_DENIED);
    ASSERT_EQ(run.Convert(c.quiet), ConversionOutcome::Complete);
    EXPECT_TRUE(run.draws.empty()) << run.draws.front().entry;
    EXPECT_GE(run.sim.clock_us, c.quiet ? 2000000u : 975000u) << "the conversion took its time";
  }
}

}  // namespace
