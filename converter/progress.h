// How far a long conversion has come, shown at the cursor, where the report
// line will go, while it runs: only on a screen, only when not quiet, only
// for an input of known size, and only once the conversion has taken about
// a second. It is gone again before the report line, so the screen ends up
// as it would without it.
#pragma once

#include <cstdint>
#include <string>

#include "converter/file_channel.h"
#include "support/system.h"

class ConversionProgress {
 public:
  // Blocks between two looks at the clock: a look costs next to nothing,
  // and even slow code pages convert this many blocks in a few
  // milliseconds.
  static constexpr int kBlocksPerLook = 256;
  static constexpr std::uint64_t kDelayMs = 1000;    // shown after this long
  static constexpr std::uint64_t kRefreshMs = 250;  // then redrawn this often

  // `input` is the open channel being read, nullptr when it is not open.
  ConversionProgress(System& system, const FileChannel* input, bool quiet);
  ConversionProgress(const ConversionProgress&) = delete;
  ConversionProgress& operator=(const ConversionProgress&) = delete;

  // After each block written.
  void BlockDone() {
    if (active_ && --blocks_to_look_ == 0) Look();
  }
  // Blanks the cells the note took and shows nothing more.
  void Erase();

 private:
  void Look();
  void Show();

  System& system_;
  const FileChannel* input_;
  bool active_ = false;
  int blocks_to_look_ = kBlocksPerLook;
  std::uint64_t total_ = 0;  // the input's size
  std::uint64_t start_ms_ = 0;
  std::uint64_t shown_ms_ = 0;
  bool shown_ = false;
  // Where the note stands and how many cells it takes; 0 when none.
  int column_ = 0;
  int row_ = 0;
  int cells_ = 0;
};

// The note's text for `done` bytes of `total`: the share in percent and
// both counts in the smallest unit in which the size is below 10000.
std::string ProgressText(std::uint64_t done, std::uint64_t total);
