// The conversion: FF FE, then the input block by block as UTF-16LE, then
// the report line with the two byte counts.
//
// - The input is never created, a stale tail of an earlier output is cut,
//   and long names are passed whole.
// - The blocks are pieces of one text to the platform (ConvertAnsiPiece),
//   under every code page: a character split by a 1024-byte block boundary,
//   and a shift state, go on into the next block, so the output equals the
//   conversion of the whole file at once.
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
// - A device or a pipe as the output has no file cache to gather its
//   writes: the blocks' units are gathered here (GatheredOutput) and written
//   in pieces of 256 KiB, as a file's are. Each piece is one FileWrite whose
//   failure is the conversion's, and the report counts only pieces written.
//   Not while the input is a pipe too: what a pipe gives goes on as it
//   comes, so a pipeline's reader is never kept waiting for more.
// - The bytes the code page does not take are counted by the platform's
//   pieces as they replace them (CountAnsiInvalidBytes, asked once after
//   the loop) and, unless quiet, told in one line after the report; valid
//   text pays nothing for it.
#include "converter/convert.h"

#include <cstdint>
#include <new>
#include <optional>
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

// The platform's pieces of one text, closed at the end of the conversion.
class AnsiPieces {
 public:
  explicit AnsiPieces(win::Platform& api) : api_(api), pieces_(api.OpenAnsiPieces()) {}
  // Whether the platform could give its pieces (the memory they need).
  bool Open() const { return pieces_ != nullptr; }
  ~AnsiPieces() {
    if (pieces_ != nullptr) api_.CloseAnsiPieces(pieces_);
  }
  AnsiPieces(const AnsiPieces&) = delete;
  AnsiPieces& operator=(const AnsiPieces&) = delete;

  // The units of the next block, maybe none; nothing when it cannot be
  // converted.
  std::optional<std::u16string_view> Convert(std::string_view block, bool last) {
    int units = 0;
    const win::WCHAR* text =
        pieces_ == nullptr
            ? nullptr
            : api_.ConvertAnsiPiece(pieces_, block.data(), static_cast<int>(block.size()),
                                    last ? win::TRUE : win::FALSE, &units);
    if (text == nullptr) return std::nullopt;
    return std::u16string_view(text, static_cast<std::size_t>(units));
  }

  // The bytes of the blocks so far that were not valid in the code page.
  std::uint64_t InvalidBytes() const {
    return pieces_ == nullptr ? 0 : api_.CountAnsiInvalidBytes(pieces_);
  }

 private:
  win::Platform& api_;
  win::AnsiPieces* pieces_;
};

// The output's units on their way to a device or a pipe, gathered into
// large writes; for any other output, or where there is no memory for the
// buffer, each text is written as it comes.
class GatheredOutput {
 public:
  static constexpr std::size_t kPieceUnits = 128 * 1024;

  GatheredOutput(FileChannels& files, bool gather) : files_(files) {
    if (!gather) return;
    try {
      units_.reserve(kPieceUnits);
      gathering_ = true;
    } catch (const std::bad_alloc&) {
      // Written as it comes, as without a buffer.
    }
  }

  // False when a write of the output failed.
  bool Write(std::u16string_view text) {
    if (!gathering_) return files_.FileWrite(kOutput, text);
    if (units_.size() + text.size() > kPieceUnits && !Flush()) return false;
    if (text.size() >= kPieceUnits) return files_.FileWrite(kOutput, text);
    units_.append(text);
    return true;
  }

  // Writes what is gathered; false when that write failed.
  bool Flush() {
    if (units_.empty()) return true;
    const bool written = files_.FileWrite(kOutput, units_);
    units_.clear();
    return written;
  }

 private:
  FileChannels& files_;
  std::u16string units_;
  bool gathering_ = false;
};

// Whether the output is written without a file cache's gathering: a device
// or a pipe, and the input no pipe whose reader waits for what it gave.
bool GathersOutput(const FileChannels& files) {
  const FileChannel* input = files.Channel(kInput);
  const FileChannel* output = files.Channel(kOutput);
  const bool pipe_to_pipe = output != nullptr && output->stream && input != nullptr && input->stream;
  return output != nullptr && !output->disk && !pipe_to_pipe;
}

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

// The first block, read before the output is opened: an input that is
// UTF-16 already leaves the output's name as it was. A pipe may give its
// first bytes one at a time: the marks are looked for in as many bytes as
// the longest of them, unless the text is shorter.
NarrowText FirstBlock(FileChannels& files) {
  NarrowText read;
  if (!files.FileAtEnd(kInput)) read = files.FileRead(kInput, kBlockSize);
  if (const FileChannel* input = files.Channel(kInput); input != nullptr && input->stream) {
    while (read.size() < kUtf8Signature.size() && !input->at_end && !input->failed) {
      read += files.FileRead(kInput, kBlockSize - static_cast<int>(read.size()));
    }
  }
  return read;
}

bool ReserveBytes(NarrowText* text, std::size_t size) {
  try {
    text->reserve(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// What the conversion came to, from how the two files ended.
ConversionOutcome OutcomeOf(const FileChannels& files, bool input_open, bool output_open,
                            bool output_written) {
  const FileChannel* input = files.Channel(kInput);
  const bool read_failed = input != nullptr && input->failed;
  const bool read_to_end = input != nullptr && input->at_end && !input->failed;
  if (!input_open || read_failed) return ConversionOutcome::InputFailed;
  if (!output_open || !output_written) return ConversionOutcome::OutputFailed;
  if (!read_to_end) return ConversionOutcome::InputFailed;
  return ConversionOutcome::Complete;
}

}  // namespace

ConversionOutcome ConvertFile(System& system, std::string_view in_file, std::string_view out_file,
                              bool quiet, const CheckedName* checked_output,
                              win::DWORD* error) {
  win::Platform& api = system.api;
  if (error != nullptr) *error = 0;
  FileChannels files(system);
  files.FileOpen(kInput, in_file, FileAccess::Read);
  const bool input_open = files.IsOpen(kInput);
  ConversionProgress progress(system, files.Channel(kInput), quiet);
  NarrowText read = FirstBlock(files);
  if (BeginsWithWideMark(read)) {
    files.FileClose(kInput);
    return ConversionOutcome::AlreadyWide;
  }
  // Every buffer of the loop is had before the output is opened: no memory
  // for one is a failed conversion that has touched nothing.
  AnsiPieces pieces(api);
  if (!pieces.Open() || !ReserveBytes(&read, kBlockSize)) {
    files.FileClose(kInput);
    if (error != nullptr) *error = win::ERROR_NOT_ENOUGH_MEMORY;
    return ConversionOutcome::OutputFailed;
  }
  files.FileOpen(kOutput, out_file, FileAccess::Write, checked_output);
  const bool output_open = files.IsOpen(kOutput);
  // The open files are compared, not only their names: a name may have led
  // elsewhere by the time it was opened.
  if (files.SameFile(kInput, kOutput)) {
    files.FileDrop(kOutput);
    files.FileClose(kInput);
    return ConversionOutcome::SameFile;
  }

  // The mark is a write of its own, before anything is converted. Once a
  // write to an open output has failed nothing more is written, so no later
  // text stands behind a gap; an output that never opened does not stop the
  // reading: the report still gives the input's length.
  bool output_written = files.FileWrite(kOutput, u"\uFEFF");
  bool stopped = output_open && !output_written;
  // The input's own mark is counted as read, never converted.
  std::string_view block = read;
  if (BeginsWithOwnMark(api, block)) block.remove_prefix(kUtf8Signature.size());
  {
    // The loop's file calls, two a block, under the quiet error mode set once.
    const FileChannels::QuietErrors quiet_errors(files);
    GatheredOutput output(files, !stopped && GathersOutput(files));
    while (input_open && !stopped) {
      const bool last = files.FileAtEnd(kInput) || files.Channel(kInput)->failed;
      // A block may rightly convert to nothing: the start of a character
      // that the next block completes, or shift sequences alone.
      const std::optional<std::u16string_view> text = pieces.Convert(block, last);
      if (!text) {
        output_written = false;
        break;
      }
      if (!text->empty() && !output.Write(*text) && output_open) {
        output_written = false;
        stopped = true;
      }
      if (last) break;  // also after a failed read, which leaves the end unseen
      progress.BlockDone();
      if (stopped) break;
      files.FileRead(kInput, kBlockSize, &read);
      block = read;
    }
    // What is gathered is written however the loop ended, as each block
    // would have been.
    if (!stopped && !output.Flush()) output_written = false;
  }

  progress.Erase();
  // The report counts the bytes in the file, not those handed on.
  files.FileSettle(kOutput);
  if (const FileChannel* output = files.Channel(kOutput); output != nullptr && output->failed) {
    output_written = false;
  }
  if (!quiet) {
    PrintReport(system, files);
    PrintInvalidNote(system, pieces.InvalidBytes());
  }
  ConversionOutcome outcome = OutcomeOf(files, input_open, output_open, output_written);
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
