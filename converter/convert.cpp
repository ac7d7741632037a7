// The conversion: FF FE, then the input block by block as UTF-16LE, then
// the report line with the two byte counts.
#include "converter/convert.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "converter/file_channel.h"
#include "converter/number_text.h"
#include "converter/progress.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr int kInput = 1;
constexpr int kOutput = 2;
constexpr int kBlockSize = 1024;

// The report counts: position - 1, so -1 for a channel that is not open or
// not a disk file.
std::int64_t Count(std::uint64_t position) { return static_cast<std::int64_t>(position) - 1; }

}  // namespace

ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet) {
  win::Platform& api = system.api;
  FileChannels files(system);
  files.FileOpen(kInput, in_file, FileAccess::Read);
  files.FileOpen(kOutput, out_file, FileAccess::Write);
  const bool input_open = files.IsOpen(kInput);
  const bool output_open = files.IsOpen(kOutput);

  // The mark is a write of its own, before anything is read.
  bool output_written = files.FileWrite(kOutput, u"\uFEFF");
  bool converted = true;
  // Once a write to an open output has failed nothing more is written, so
  // no later text stands behind a gap. An output that never opened does not
  // stop the reading: the report still gives the input's length.
  bool stopped = output_open && !output_written;

  // The bytes at the end of a block that begin a character the block does
  // not complete wait for the next block; only at the end of the input are
  // they converted alone. So the output is the conversion of the whole file.
  NarrowText carry;
  // Where the carry and the next block meet: allocated once.
  NarrowText joined;
  joined.reserve(kBlockSize + 16);
  ConversionProgress progress(system, files.Channel(kInput), quiet);
  while (!stopped && !files.FileAtEnd(kInput)) {
    const NarrowText read = files.FileRead(kInput, kBlockSize);
    std::string_view block = read;
    if (!carry.empty()) {
      joined.assign(carry);
      joined.append(read);
      block = joined;
      carry.clear();
    }
    const bool last = files.FileAtEnd(kInput) || files.Channel(kInput)->failed;
    if (!last) {
      int tail = api.GetAnsiIncompleteTail(block.data(), static_cast<int>(block.size()));
      tail = std::clamp(tail, 0, std::min(kBlockSize, static_cast<int>(block.size()) - 1));
      carry.assign(block.substr(block.size() - static_cast<std::size_t>(tail)));
      block.remove_suffix(static_cast<std::size_t>(tail));
    }
    const WideText text = AnsiToWide(api, block);
    if (text.empty()) {
      // Bytes that convert to nothing: the system could not convert them.
      if (!block.empty()) converted = false;
      break;
    }
    if (!files.FileWrite(kOutput, text) && output_open) {
      output_written = false;
      stopped = true;
    }
    if (last) break;  // also after a failed read, which leaves the end unseen
    progress.BlockDone();
  }

  progress.Erase();
  // The report counts the bytes in the file, not those handed on.
  files.FileSettle(kOutput);
  if (const FileChannel* output = files.Channel(kOutput); output != nullptr && output->failed) {
    output_written = false;
  }
  if (!quiet) PrintReport(system, files);

  const FileChannel* input = files.Channel(kInput);
  const bool read_failed = input != nullptr && input->failed;
  const bool read_to_end = input != nullptr && input->at_end && !input->failed;
  ConversionOutcome outcome = ConversionOutcome::Complete;
  if (!input_open || read_failed) {
    outcome = ConversionOutcome::InputFailed;
  } else if (!output_open || !output_written || !converted) {
    outcome = ConversionOutcome::OutputFailed;
  } else if (!read_to_end) {
    outcome = ConversionOutcome::InputFailed;
  }
  files.FileClose(kInput);
  // Only a complete conversion takes the place of what the output's name
  // had before; anything less is discarded.
  const bool output_closed = files.FileClose(kOutput, outcome == ConversionOutcome::Complete);
  if (outcome == ConversionOutcome::Complete && !output_closed) {
    outcome = ConversionOutcome::OutputFailed;
  }
  return outcome;
}

void PrintReport(System& system, const FileChannels& files) {
  win::Platform& api = system.api;
  ConsoleWrite(system,
               AnsiToWide(api, "Input (ASCII)" + NumberText(Count(files.FilePosition(kInput)))));
  ConsoleWrite(system, AnsiToWide(api, " bytes, Output (UNICODE)" +
                                           NumberText(Count(files.FilePosition(kOutput))) +
                                           " bytes."));
  ConsoleNewLine(system);
}
