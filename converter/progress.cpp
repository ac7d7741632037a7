// A conversion that has run for a second shows how far it has come:
// "Converting: 42% (430 of 1024 MiB)" in the cells at the cursor, where the
// report line will go, written through ConsolePutCells, which leaves the
// cursor where it is, never wraps or scrolls and stops short of the row's
// last cell.
// - It is shown only on a screen buffer, unless quiet, and for an input of
//   known size (a disk file; the size from GetFileInformationByHandle under
//   the quiet error mode).
// - The loop tells it of each block; it looks at GetTickCount64 only every
//   256 blocks (CLOCK_MONOTONIC on Linux) and redraws at most every 250 ms.
// - Before the report line its cells are blanked with the program's
//   attribute; the note is always shorter than the report line, so the final
//   screen is the one without it, cell for cell. If the cursor has moved in
//   the meantime (the program was stopped and a shell wrote on the screen)
//   the old cells are left alone.
// - The tests move the simulated platform's clock; the terminal tests hold
//   the program for more than a second in the middle of its reading and watch
//   every state of the screen (PtyRun::OnChange).
#include "converter/progress.h"

#include <algorithm>
#include <limits>

#include "support/console.h"
#include "support/text.h"

namespace {

constexpr win::UINT kQuietErrors = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

// The input's size, 0 when it cannot be known. Asked like every other
// file call, so that no system dialog can come up.
std::uint64_t InputSize(win::Platform& api, const FileChannel& input) {
  if (!input.disk) return 0;
  win::BY_HANDLE_FILE_INFORMATION info{};
  const win::UINT previous = api.SetErrorMode(kQuietErrors);
  api.SetLastError(0);
  const bool known = api.GetFileInformationByHandle(input.handle, &info) != win::FALSE;
  api.SetErrorMode(previous);
  if (!known) return 0;
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total) {
  // A file that grew while it was read stops at 100. Sizes too large to be
  // multiplied by 100 are taken in coarser steps.
  std::uint64_t part = std::min(done, total);
  std::uint64_t whole = total;
  while (whole > std::numeric_limits<std::uint64_t>::max() / 100) {
    whole >>= 1;
    part >>= 1;
  }
  const std::uint64_t percent = whole > 0 ? part * 100 / whole : 100;
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (unit < 6 && (total >> (10 * unit)) >= 10000) ++unit;
  const int shift = 10 * unit;
  return "Converting: " + std::to_string(percent) + "% (" +
         std::to_string(done >> shift) + " of " + std::to_string(total >> shift) + " " +
         kUnits[unit] + ")";
}

ConversionProgress::ConversionProgress(System& system, const FileChannel* input, bool quiet)
    : system_(system), input_(input) {
  int column, row, width;
  if (quiet || input == nullptr || !ConsoleCursorPlace(system, &column, &row, &width)) return;
  total_ = InputSize(system.api, *input);
  if (total_ == 0) return;
  active_ = true;
  start_ms_ = system.api.GetTickCount64();
}

void ConversionProgress::Look() {
  blocks_to_look_ = kBlocksPerLook;
  const std::uint64_t now = system_.api.GetTickCount64();
  if (now - start_ms_ < kDelayMs) return;
  if (shown_ && now - shown_ms_ < kRefreshMs) return;
  shown_ = true;
  shown_ms_ = now;
  Show();
}

void ConversionProgress::Show() {
  int column, row, width;
  if (!ConsoleCursorPlace(system_, &column, &row, &width)) return;
  // The cursor has moved (a shell wrote on the screen while the program
  // was stopped): the cells left behind are no longer the note's.
  if (column != column_ || row != row_) cells_ = 0;
  WideText text = AnsiToWide(system_.api, ProgressText(input_->byte_count, total_));
  // Blanks over whatever a longer text before left.
  if (text.size() < static_cast<std::size_t>(cells_)) {
    text.append(static_cast<std::size_t>(cells_) - text.size(), u' ');
  }
  column_ = column;
  row_ = row;
  cells_ = ConsolePutCells(system_, column, row, text);
}

void ConversionProgress::Erase() {
  if (cells_ > 0) {
    int column, row, width;
    if (ConsoleCursorPlace(system_, &column, &row, &width) && column == column_ && row == row_) {
      ConsolePutCells(system_, column, row, WideText(static_cast<std::size_t>(cells_), u' '));
    }
  }
  cells_ = 0;
  active_ = false;
}
