// Leaving ways out (WEXLOR_WAYS_WITHOUT): a way left out is never the
// fastest, nor any way above it, and the list only ever lowers the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/encoding/vector_ways.h"

namespace {

using encoding::Way;

std::size_t PlaceOf(Way way) {
  for (std::size_t place = 0; place < std::size(encoding::kWays); ++place) {
    if (encoding::kWays[place].way == way) return place;
  }
  ADD_FAILURE() << "no such way";
  return 0;
}

// The word that names a way in the list: its prefix without the colon.
std::string WordOf(Way way) {
  const std::string_view prefix = encoding::InfoOf(way).prefix;
  return std::string(prefix.substr(0, prefix.size() - 1));
}

TEST(WaysLeftOut, AWayNamedAndTheWaysAboveItAreLeftOut) {
  struct Case {
    Way way;
    const char* without;
    bool left_out;
  };
  for (const Case& c : {
           Case{Way::kAvx512, "avx512", true},
           Case{Way::kAvx2, "avx512", false},
           Case{Way::kAvx512, "avx2", true},  // it falls back to AVX2's kernels
           Case{Way::kAvx2, "avx2", true},
           Case{Way::kBaseline, "avx2", false},
           Case{Way::kBaseline, "avx512,avx2,baseline", true},
           Case{Way::kAvx512, "vector", true},
           Case{Way::kAvx2, "vector", true},
           Case{Way::kBaseline, "vector", true},
           Case{Way::kBaseline, " avx2 , baseline ", true},  // blanks around a word
           Case{Way::kAvx2, "avx1,,avx2", true},             // what follows an unknown word
           // Never left out: the slowest way, which every processor runs, and
           // iconv, which the program never takes by itself.
           Case{Way::kByteWise, "bytewise", false},
           Case{Way::kByteWise, "vector,bytewise", false},
           Case{Way::kIconv, "iconv", false},
           Case{Way::kIconv, "avx512,avx2,baseline,bytewise,iconv", false},
           // Unknown words, words of another case, a prefix with its colon.
           Case{Way::kAvx2, "AVX2", false},
           Case{Way::kAvx2, "avx-2,avx2:,avx,simd", false},
           Case{Way::kBaseline, "", false},
           Case{Way::kBaseline, ",", false},
       }) {
    EXPECT_EQ(encoding::LeftOut(c.way, c.without), c.left_out)
        << encoding::InfoOf(c.way).name << " without \"" << c.without << "\"";
  }
}

// For every way that can be left out, the fastest is the first one below it
// that this processor runs; whatever the list, it is a way the processor
// takes.
TEST(WaysLeftOut, TheFastestIsTheNextWayDownThatRuns) {
  if (std::getenv("WEXLOR_WAYS_WITHOUT") != nullptr) {
    GTEST_SKIP() << "WEXLOR_WAYS_WITHOUT is set: Runs() answers for what it leaves out";
  }
  const Way unlisted = encoding::FastestWithout("");
  EXPECT_TRUE(encoding::Runs(unlisted));
  EXPECT_EQ(encoding::FastestWithout("avx-512,nonsense,bytewise,iconv"), unlisted)
      << "words that leave nothing out";
  for (const encoding::WayInfo& info : encoding::kWays) {
    if (info.way == Way::kByteWise || info.way == Way::kIconv) continue;
    SCOPED_TRACE(info.name);
    const Way fastest = encoding::FastestWithout(WordOf(info.way));
    EXPECT_GT(PlaceOf(fastest), PlaceOf(info.way));
    EXPECT_NE(fastest, Way::kIconv);
    EXPECT_TRUE(encoding::Runs(fastest)) << encoding::InfoOf(fastest).name;
    for (std::size_t place = PlaceOf(info.way) + 1; place < PlaceOf(fastest); ++place) {
      EXPECT_FALSE(encoding::Runs(encoding::kWays[place].way))
          << "skipped " << encoding::kWays[place].name << ", which runs";
    }
  }
  EXPECT_EQ(encoding::FastestWithout("vector"), encoding::FastestWithout("avx512,avx2,baseline"));
  EXPECT_GT(PlaceOf(encoding::FastestWithout("vector")), PlaceOf(Way::kBaseline));
  // Leaving out a way the processor lacks changes nothing.
  for (const encoding::WayInfo& info : encoding::kWays) {
    if (!encoding::Runs(info.way)) {
      EXPECT_EQ(encoding::FastestWithout(WordOf(info.way)), unlisted) << info.name;
    }
  }
}

// Fastest() and Runs() read the variable once, when first asked: a child
// run afresh sets it first, then reports its fastest way, and whether AVX2,
// left out by every list here, is refused for the right reason.
TEST(WaysLeftOut, TheVariableChoosesTheProcessFastestWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Asked without Runs(), which would read the variable before the child sets it.
  const bool has_avx2 = encoding::FastestWithout("avx512") == Way::kAvx2;
  for (const char* without : {"avx2", "vector", "avx512,avx2,baseline"}) {
    SCOPED_TRACE(without);
    EXPECT_EXIT(
        {
          setenv("WEXLOR_WAYS_WITHOUT", without, 1);
          std::string_view why;
          const bool runs = encoding::Runs(Way::kAvx2, &why);
          const bool left_out = why == "AVX2: left out by WEXLOR_WAYS_WITHOUT";
          if (runs || left_out != has_avx2) _exit(100);
          _exit(static_cast<int>(PlaceOf(encoding::Fastest())));
        },
        testing::ExitedWithCode(static_cast<int>(PlaceOf(encoding::FastestWithout(without)))),
        "");
  }
}

}  // namespace
