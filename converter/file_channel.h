// Numbered channels through which the conversion opens, reads, writes,
// measures and closes its two files. Positions count from 1.
//
// Every file call runs under the error mode that keeps system dialogs away,
// with the last error cleared before it and read after it. A call that
// fails with one of the codes of a corrupted process (7, 9, 10) ends the
// process with status 255 at once.
//
// A disk file opened for writing is written as a replacement file: a new
// file that takes the name's place only when the channel is closed after
// a complete write, so that a failure at any point leaves whatever had the
// name before as it was, and no file behind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/system.h"
#include "support/text_types.h"

enum class FileAccess { Read, Write };

// Under Windows rules, a name with "*" or "?", or with a colon that is not
// a drive's ("notes:", "out.txt:stream"), names no file of the program's:
// a search for it and an open of it could reach different things (a
// pattern's first match, a stream, a file Wine keeps under that name). On
// Linux these are characters of a name like any other.
bool NamesNoFile(win::Platform& api, std::u16string_view name);

// The name "-" is standard input to a channel that reads and standard output
// to one that writes; a file of that name is reached as "./-".
bool IsStandardName(std::string_view name);
// The standard handle such a channel uses; the invalid handle when it was
// not open when the process began.
win::HANDLE StandardHandle(win::Platform& api, FileAccess access);

// What the checks before a conversion found at the output's name: nothing,
// or the file of this identity (volume and file index; an index of 0 tells
// nothing). The output's open reaches that very file, or where there was
// nothing, a name that still has nothing and is committed only while it
// has nothing; anything else there is not opened.
struct CheckedName {
  bool existed = false;
  win::BY_HANDLE_FILE_INFORMATION identity{};
};

struct FileChannel {
  int number = 0;
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  FileAccess access = FileAccess::Read;
  bool disk = false;             // GetFileType said FILE_TYPE_DISK
  // A pipe, a FIFO or a socket (FILE_TYPE_PIPE): read and written from where
  // it stands, a short read is no end (only an empty one is), and its bytes
  // count in the report like a disk file's.
  bool stream = false;
  // Standard input or output ("-"): never moved, cut or replaced.
  bool standard = false;
  std::uint64_t byte_count = 0;  // bytes moved since the open
  bool at_end = false;           // the last read delivered less than asked
  bool failed = false;           // a read or write of this channel failed
  // Written into a replacement file that takes the place of `name` at the
  // close; false for a device, and for a file written where it is.
  bool replacement = false;
  // For a replacement file, the file it is to replace, looked at only (the
  // invalid handle when the name had none); closed with the channel.
  win::HANDLE replaced = win::INVALID_HANDLE_VALUE;
  std::u16string name;
};

class FileChannels {
 public:
  static constexpr int kCount = 2;
  static constexpr bool ValidNumber(int number) { return number >= 1 && number <= kCount; }

  explicit FileChannels(System& system) : system_(system) {}
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // Reading never creates the file. Writing needs what an open for writing
  // needs of an existing file (a read-only one is refused), then goes into
  // a replacement file; only where the folder cannot take one is the file
  // itself written (created when missing). A device is written as it is.
  // A pipe or a FIFO is used from where it stands, never replaced; "-" is
  // standard input or output (IsStandardName). The whole name is used; an
  // empty one or one with "*" or "?" is not opened. `checked`: what the
  // name had when it was checked, which a channel that writes must find.
  void FileOpen(int number, std::string_view name, FileAccess access,
                const CheckedName* checked = nullptr);
  NarrowText FileRead(int number, int count);
  // The same into `block`, whose room is kept from read to read.
  void FileRead(int number, int count, NarrowText* block);
  // True when the whole text was written.
  bool FileWrite(int number, std::u16string_view text);
  bool FileAtEnd(int number) const {
    const FileChannel* channel = Channel(number);
    return channel == nullptr || channel->at_end;
  }
  // For a replacement file being written: what the system still held back is
  // written, and the count becomes what reached the file: less than what
  // the writes took where a disk filled up behind them, more where a write
  // that failed got some of its bytes in.
  void FileSettle(int number);
  std::uint64_t FilePosition(int number) const;
  // A replacement file takes its name's place when `complete` and every
  // write succeeded; otherwise it is discarded. A disk file written where it
  // is is first cut at the length written, so nothing of an earlier, longer
  // file survives. False when the commit, the cut or the close failed; the
  // channel is not open afterwards either way.
  bool FileClose(int number, bool complete = true);
  // Whether two open channels reach the same file, told by their handles
  // (volume and file index), not by the names: for a replacement file, the
  // file it is to replace. A file index of 0 tells nothing (volumes without
  // indexes): that counts as different.
  bool SameFile(int one, int other);
  // Closes a channel and changes nothing: no cut, no commit; a replacement
  // file is discarded.
  void FileDrop(int number);

  // While one lives, the error mode stays the quiet one, set once for the
  // file calls made meanwhile instead of around each: the conversion's loop
  // makes two a block.
  class QuietErrors {
   public:
    explicit QuietErrors(FileChannels& files);
    ~QuietErrors();
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

   private:
    FileChannels& files_;
    win::UINT previous_ = 0;
    bool holds_ = false;  // false inside another one
  };

  // The system's code for the first call of the channel's file that failed
  // since its open was asked (the open itself included); 0 when none did or
  // the system gave no code.
  win::DWORD FileError(int number) const {
    return ValidNumber(number) ? errors_[static_cast<std::size_t>(number)] : 0;
  }

  bool IsOpen(int number) const { return Channel(number) != nullptr; }
  // The open channel, for inspection; nullptr when not open.
  FileChannel* Channel(int number) {
    return const_cast<FileChannel*>(std::as_const(*this).Channel(number));
  }
  const FileChannel* Channel(int number) const {
    if (!ValidNumber(number)) return nullptr;
    const auto& slot = channels_[static_cast<std::size_t>(number)];
    return slot ? &*slot : nullptr;
  }

 private:
  // New: nothing has the name yet.
  enum class Target { Refused, Device, DiskFile, New };
  void OpenStandard(int number, FileAccess access);
  // The channel of a handle just opened, of the kind GetFileType told.
  FileChannel& Record(int number, win::HANDLE handle, FileAccess access, win::DWORD type,
                      std::u16string name);
  Target WriteTarget(int number, const std::u16string& name);
  // A call of channel `number`'s file failed with `error`: kept, unless an
  // earlier one is; the process ends on a code of a corrupted process.
  void Failed(int number, win::DWORD error);
  template <typename Call>
  auto Bracketed(Call&& call);

  System& system_;
  bool quiet_held_ = false;  // a QuietErrors lives
  std::array<std::optional<FileChannel>, kCount + 1> channels_;
  std::array<win::DWORD, kCount + 1> errors_{};
};
