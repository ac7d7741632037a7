// The report line from the channels' own counts, beyond what 32 bits hold
// and into the exponent form, on the simulated platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "converter/convert.h"
#include "platform/simulated/simulated_platform.h"

namespace {

// Each case opens one channel to read and one to write, puts chosen counts straight into them and
// lets PrintReport show them on the first screen row. Counts of up to fifteen digits appear in
// full; from sixteen on, the leading fifteen digits are kept, rounded, in the exponent form. So
// 1234567890123456 becomes 1.23456789012346E+15, and 1000000000000000 loses its zeros and becomes
// 1E+15.
TEST(ReportLine, CountsOfAnySizeAreShownExactlyOrInTheExponentForm) {
  struct Case {
    std::uint64_t read;
    std::uint64_t written;
    const char* line;
  } cases[] = {
      {(std::uint64_t{1} << 32) + 1234, 2 + 2 * ((std::uint64_t{1} << 32) + 1234),
       "Input (ASCII) 4294968530 bytes, Output (UNICODE) 8589937062 bytes."},
      {0xFFFFFFFFu, std::uint64_t{1} << 33,
       "Input (ASCII) 4294967295 bytes, Output (UNICODE) 8589934592 bytes."},
      {999999999999999, 1000000000000000,
       "Input (ASCII) 999999999999999 bytes, Output (UNICODE) 1E+15 bytes."},
      {1234567890123456, 2469135780246914,
       "Input (ASCII) 1.23456789012346E+15 bytes, Output (UNICODE) 2.46913578024691E+15 bytes."},
      // The sixteenth digit 5 makes an odd fifteenth even, whatever follows.
      {(std::uint64_t{1} << 53) + 1, 9223372036854775806u,
       "Input (ASCII) 9.00719925474099E+15 bytes, Output (UNICODE) 9.22337203685478E+18 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A hundred columns keep the longest expected line, 86 characters, on row 0.
    sim::SimulatedPlatform sim(100, 5, "1252");
    System system(sim);
    system.console.ConsoleOutputHandle = sim::SimulatedPlatform::kStdOutput;
    sim.AddFile("in.txt", "x");
    FileChannels files(system);
    files.FileOpen(1, "in.txt", FileAccess::Read);
    files.FileOpen(2, "out.txt", FileAccess::Write);
    ASSERT_TRUE(files.IsOpen(1) && files.IsOpen(2));
    files.Channel(1)->byte_count = c.read;
    files.Channel(2)->byte_count = c.written;
    // The position is one beyond the count, so 4294967295 bytes must give 4294967296, which would
    // wrap to 0 in 32 bits.
    EXPECT_EQ(files.FilePosition(1), c.read + 1);
    EXPECT_EQ(files.FilePosition(2), c.written + 1);
    PrintReport(system, files);
    EXPECT_EQ(sim.RowText(0), c.line);
    files.FileClose(1);
    files.FileClose(2, false);
  }
}

}  // namespace
