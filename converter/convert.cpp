// The conversion: FF FE, then the input block by block as UTF-16LE, then
// the report line with the two byte counts.
//
// - The input is never created, a stale tail of an earlier output is cut,
//   long names are passed whole, and a character split by a 1024-byte block
//   boundary is carried into the next block, so the output equals the
//   conversion of the whole file at once.
// - A block is converted in one call, into a buffer kept from block to block,
//   with room for twice as many units as bytes (no code page of ours but
//   those through iconv gives more than one per byte); the size is asked only
//   when the call says that is too little.
// - The first block is read before the output is opened. An input that begins
//   with FF FE or FE FF is UTF-16 already: ConvertFile closes it and opens no
//   output (AlreadyWide), and the run ends with a line, a beep and
//   StatusFailed. Under UTF-8 (the code page that reads EF BB BF as U+FEFF
//   alone) a signature at the very start is skipped, counted as read. Neither
//   costs anything per block.
// - The report's output count for a replacement file is what reached the
//   file: FileSettle asks its size (GetFileInformationByHandle, which writes
//   what was gathered first) before the report, and a shorter file marks the
//   output failed.
// - Bytes the code page does not take are counted as the blocks are
//   converted (BlockWidener, AnsiPieces) and, unless quiet, told in one line
//   after the report; valid text pays nothing for it.
#include "converter/convert.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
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
// The room in front of each block after the first, for the bytes of a
// character the block before began: every block is read to the same place,
// a multiple of 16 bytes into its buffer.
constexpr std::size_t kCarryRoom = 16;

// The report counts: position - 1, so -1 for a channel that is not open or
// neither a disk file nor a pipe.
std::int64_t Count(std::uint64_t position) { return static_cast<std::int64_t>(position) - 1; }

// The bytes a file already in UTF-16 begins with, in either byte order.
bool BeginsWithWideMark(std::string_view block) {
  return block.size() >= 2 && ((block[0] == '\xFF' && block[1] == '\xFE') ||
                               (block[0] == '\xFE' && block[1] == '\xFF'));
}

// The UTF-8 signature, where the code page reads it as U+FEFF alone: the
// input's own mark, which the output's mark takes the place of.
constexpr std::string_view kUtf8Signature = "\xEF\xBB\xBF";

bool BeginsWithOwnMark(win::Platform& api, std::string_view block) {
  return block.substr(0, kUtf8Signature.size()) == kUtf8Signature &&
         AnsiToWide(api, kUtf8Signature) == u"\uFEFF";
}

// The platform's pieces of one text, closed at the end of the conversion;
// none under a code page without shift states.
class AnsiPieces {
 public:
  explicit AnsiPieces(win::Platform& api) : api_(api), pieces_(api.OpenAnsiPieces()) {}
  ~AnsiPieces() {
    if (pieces_ != nullptr) api_.CloseAnsiPieces(pieces_);
  }
  AnsiPieces(const AnsiPieces&) = delete;
  AnsiPieces& operator=(const AnsiPieces&) = delete;
  win::AnsiPieces* get() const { return pieces_; }

  // The code units of the next piece, null when it cannot be converted;
  // counts the bytes it replaced.
  const win::WCHAR* Convert(std::string_view piece, bool last, int* units) {
    int invalid = 0;
    const win::WCHAR* converted =
        api_.ConvertAnsiPiece(pieces_, piece.data(), static_cast<int>(piece.size()),
                              last ? win::TRUE : win::FALSE, units, &invalid);
    if (invalid > 0) invalid_bytes_ += static_cast<std::uint64_t>(invalid);
    return converted;
  }
  std::uint64_t invalid_bytes() const { return invalid_bytes_; }

 private:
  win::Platform& api_;
  win::AnsiPieces* pieces_;
  std::uint64_t invalid_bytes_ = 0;
};

// A block's code units, in a buffer kept from block to block. Most code
// pages never give more units than bytes: the block is converted in one
// call with room for twice as many, and its size is asked only when that
// is too little. The units are the same either way.
//
// The call refuses a block that holds bytes the code page does not take
// (MB_ERR_INVALID_CHARS), which costs valid text nothing. From the first
// refused block on, the text is likely in another code page: each block is
// converted with those bytes replaced and then counted from the text and
// its units (CountAnsiInvalidBytes), rather than refused and converted
// again.
class BlockWidener {
 public:
  explicit BlockWidener(win::Platform& api) : api_(api) {}

  // Empty when the block converts to nothing.
  std::u16string_view Widen(std::string_view block) {
    if (block.empty() || block.size() > INT_MAX / 2 - 16) return {};
    if (!Reserve(2 * block.size() + 16)) return {};
    int units = 0;
    if (!counting_) {
      units = Convert(block, win::MB_PRECOMPOSED | win::MB_ERR_INVALID_CHARS);
      counting_ = units == 0 && api_.GetLastError() == win::ERROR_NO_UNICODE_TRANSLATION;
    }
    if (counting_) {
      units = Convert(block, win::MB_PRECOMPOSED);
      if (units <= 0) return {};
      const int invalid = api_.CountAnsiInvalidBytes(block.data(), static_cast<int>(block.size()),
                                                     units_.data(), units);
      if (invalid > 0) invalid_bytes_ += static_cast<std::uint64_t>(invalid);
    }
    if (units <= 0) return {};
    return std::u16string_view(units_.data(), static_cast<std::size_t>(units));
  }

  // The bytes of the blocks so far that were not valid in the code page.
  std::uint64_t invalid_bytes() const { return invalid_bytes_; }

 private:
  int Convert(std::string_view block, win::DWORD flags) {
    const int length = static_cast<int>(block.size());
    int units = api_.MultiByteToWideChar(win::CP_ACP, flags, block.data(), length, units_.data(),
                                         static_cast<int>(units_.size()));
    if (units == 0 && api_.GetLastError() == win::ERROR_INSUFFICIENT_BUFFER) {
      const int needed =
          api_.MultiByteToWideChar(win::CP_ACP, flags, block.data(), length, nullptr, 0);
      if (needed <= 0 || !Reserve(static_cast<std::size_t>(needed))) return 0;
      units = api_.MultiByteToWideChar(win::CP_ACP, flags, block.data(), length, units_.data(),
                                       needed);
    }
    return units;
  }

  bool Reserve(std::size_t units) { return units_.size() >= units || Grow(units); }

  bool Grow(std::size_t units) {
    try {
      units_.resize(units);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  win::Platform& api_;
  WideText units_;
  bool counting_ = false;  // a block was refused: each is counted now
  std::uint64_t invalid_bytes_ = 0;
};

// After the report: the bytes that became U+FFFD, the code page that did
// not take them, and how to choose another; within 80 columns for the
// usual code pages. Said only when there were any.
void PrintInvalidNote(System& system, std::uint64_t invalid) {
  if (invalid == 0) return;
  win::CPINFOEXA info{};
  std::string code_page = "the code page";
  if (system.api.GetCPInfoExA(win::CP_ACP, 0, &info) != win::FALSE) {
    info.CodePageName[win::MAX_PATH - 1] = '\0';
    const std::string name = info.CodePageName;
    const std::string number = info.CodePage != 0 ? std::to_string(info.CodePage) : "";
    // Windows begins the name with the number; Wine and ours do not.
    if (number.empty() || name.starts_with(number)) {
      code_page = "code page " + name;
    } else {
      code_page = "code page " + number + " (" + name + ")";
    }
  }
  std::string count = NumberText(static_cast<std::int64_t>(invalid));
  if (!count.empty() && count[0] == ' ') count.erase(0, 1);  // no sign column
  std::string line = count + (invalid == 1 ? " byte" : " bytes") + " not valid in " + code_page;
  if (!system.program.code_page_setting.empty()) {
    line += "; " + std::string(system.program.code_page_setting) + " chooses another";
  }
  ConsolePrintLine(system, line + ".");
}

}  // namespace

ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet, win::DWORD* error) {
  win::Platform& api = system.api;
  FileChannels files(system);
  files.FileOpen(kInput, in_file, FileAccess::Read);
  const bool input_open = files.IsOpen(kInput);
  ConversionProgress progress(system, files.Channel(kInput), quiet);
  // The first block is read before the output is opened: an input that is
  // UTF-16 already leaves the output's name as it was.
  NarrowText read;
  if (!files.FileAtEnd(kInput)) read = files.FileRead(kInput, kBlockSize);
  // A pipe may give its first bytes one at a time: the marks are looked for
  // in as many bytes as the longest of them, unless the text is shorter.
  if (const FileChannel* input = files.Channel(kInput); input != nullptr && input->stream) {
    while (read.size() < kUtf8Signature.size() && !input->at_end && !input->failed) {
      read += files.FileRead(kInput, kBlockSize - static_cast<int>(read.size()));
    }
  }
  if (BeginsWithWideMark(read)) {
    files.FileClose(kInput);
    if (error != nullptr) *error = 0;
    return ConversionOutcome::AlreadyWide;
  }
  files.FileOpen(kOutput, out_file, FileAccess::Write);
  const bool output_open = files.IsOpen(kOutput);

  // The mark is a write of its own, before anything is converted.
  bool output_written = files.FileWrite(kOutput, u"\uFEFF");
  bool converted = true;
  // Once a write to an open output has failed nothing more is written, so
  // no later text stands behind a gap. An output that never opened does not
  // stop the reading: the report still gives the input's length.
  bool stopped = output_open && !output_written;

  // The bytes at the end of a block that begin a character the block does
  // not complete wait for the next block; only at the end of the input are
  // they converted alone. So the output is the conversion of the whole file.
  // A code page with shift states has its blocks converted as pieces of
  // one text instead, which keeps the state and those bytes itself.
  AnsiPieces pieces(api);
  BlockWidener widener(api);
  // A failed write to an open output ends the loop.
  auto write = [&](std::u16string_view text) {
    if (files.FileWrite(kOutput, text) || !output_open) return;
    output_written = false;
    stopped = true;
  };
  // The input's own mark is counted as read, never converted.
  std::string_view block = read;
  if (BeginsWithOwnMark(api, block)) block.remove_prefix(kUtf8Signature.size());
  {
    // The loop's file calls, two a block, under the quiet error mode set once.
    const FileChannels::QuietErrors quiet_errors(files);
    while (input_open && !stopped) {
      const bool last = files.FileAtEnd(kInput) || files.Channel(kInput)->failed;
      // The bytes this block leaves unfinished: they wait in a room in front
      // of the next block, which is read in behind them, so that no block is
      // copied to meet them.
      std::size_t carried = 0;
      if (pieces.get() != nullptr) {
        // A piece may rightly convert to nothing: shift sequences alone.
        int units = 0;
        const win::WCHAR* piece = pieces.Convert(block, last, &units);
        if (piece == nullptr) {
          converted = false;
          break;
        }
        if (units > 0) write(std::u16string_view(piece, static_cast<std::size_t>(units)));
      } else {
        if (!last) {
          int tail = api.GetAnsiIncompleteTail(block.data(), static_cast<int>(block.size()));
          tail = std::clamp(tail, 0, std::min(kBlockSize, static_cast<int>(block.size())));
          carried = static_cast<std::size_t>(tail);
          block.remove_suffix(carried);
        }
        // A pipe's short read may hold nothing but the start of a character:
        // it waits for the rest.
        if (!block.empty() || last) {
          const std::u16string_view text = widener.Widen(block);
          if (text.empty()) {
            // Bytes that convert to nothing: the system could not convert them.
            if (!block.empty()) converted = false;
            break;
          }
          write(text);
        }
      }
      if (last) break;  // also after a failed read, which leaves the end unseen
      progress.BlockDone();
      if (stopped) break;
      // The carried bytes end `read`, as the block did; they move to the end
      // of the room in front of the next block. A few of them, the usual
      // case, move as the last four bytes whatever their number, with nothing
      // to guess about where the block cut its last character.
      const std::size_t size = read.size();
      std::size_t front = kCarryRoom;
      if (carried <= 4 && size >= kCarryRoom) {
        std::memmove(read.data() + front - 4, read.data() + size - 4, 4);
      } else {
        front = std::max(front, carried);
        if (size < front) read.resize(front);
        std::memmove(read.data() + front - carried, read.data() + size - carried, carried);
      }
      files.FileRead(kInput, kBlockSize, &read, front);
      block = std::string_view(read).substr(front - carried);
    }
  }

  progress.Erase();
  // The report counts the bytes in the file, not those handed on.
  files.FileSettle(kOutput);
  if (const FileChannel* output = files.Channel(kOutput); output != nullptr && output->failed) {
    output_written = false;
  }
  if (!quiet) {
    PrintReport(system, files);
    PrintInvalidNote(system, widener.invalid_bytes() + pieces.invalid_bytes());
  }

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
  if (error != nullptr) {
    *error = outcome == ConversionOutcome::InputFailed    ? files.FileError(kInput)
             : outcome == ConversionOutcome::OutputFailed ? files.FileError(kOutput)
                                                          : 0;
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
