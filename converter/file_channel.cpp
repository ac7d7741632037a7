// - The destination is replaced only by a complete conversion: FileClose of
//   the output commits or discards the replacement file. Devices, and folders
//   that take no new file, are written in place. docs/reliability.md says
//   what is guaranteed and how it is checked.
// - A name reaches exactly the file it names, or none. *, ? and a final :
//   count as wildcards, drives or streams only where the platform says so
//   (WindowsNameRules, true on Windows).
// - The name "-" is standard input or output (IsStandardName,
//   OpenStandard): used where it stands, never moved, cut or replaced,
//   refused when it is a console (GetConsoleMode), and looked at by handle
//   for the same-file check.
// - A channel on a pipe (FILE_TYPE_PIPE: pipes, FIFOs, sockets) is a stream:
//   never moved to its start, a short read is no end (only an empty one, or
//   ERROR_BROKEN_PIPE as Windows reports it), a start of a character alone in
//   a read waits for the next, the first block gathers at least three bytes
//   for the marks, and its bytes count in the report.
// - The check of a destination looks at the name with no access first, so a
//   FIFO is never opened and closed before it is written (which would end its
//   reader's text) and gets no question. The posix layer opens a FIFO as a
//   shell does, waiting for its other end, and remembers which of descriptors
//   0-2 were open at start-up, so a file that takes a closed one's number is
//   never taken for standard input or output.
#include "converter/file_channel.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "support/text.h"

namespace {

constexpr win::UINT kQuietErrors = win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX;

// These codes say the process's own memory or environment is damaged;
// going on could only do harm.
void EndIfCorrupted(win::Platform& api, win::DWORD error) {
  if (error == win::ERROR_ARENA_TRASHED || error == win::ERROR_INVALID_BLOCK ||
      error == win::ERROR_BAD_ENVIRONMENT) {
    api.ExitProcess(255);
  }
}

// The folder cannot take a replacement file (no permission to add one, no
// such files there, not a file that can be replaced), though the name
// itself may still be written.
bool FolderTakesNoFile(win::DWORD error) {
  return error == win::ERROR_ACCESS_DENIED || error == win::ERROR_WRITE_PROTECT ||
         error == win::ERROR_NOT_SUPPORTED;
}

}  // namespace

bool NamesNoFile(win::Platform& api, std::u16string_view name) {
  if (!api.WindowsNameRules()) return false;
  if (name.find_first_of(u"*?") != std::u16string_view::npos) return true;
  if (!name.empty() && name.back() == u':') return true;  // a drive alone, too
  const auto letter = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  std::size_t drive = std::u16string_view::npos;
  if (name.size() >= 2 && letter(name[0]) && name[1] == u':') {
    drive = 1;
  } else if (name.size() >= 6 && name.starts_with(u"\\\\.\\") &&
             letter(name[4]) && name[5] == u':') {
    drive = 5;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u':' && i != drive) return true;
  }
  return false;
}

bool IsStandardName(std::string_view name) { return name == "-"; }

win::HANDLE StandardHandle(win::Platform& api, FileAccess access) {
  return api.GetStdHandle(access == FileAccess::Read ? win::STD_INPUT_HANDLE
                                                     : win::STD_OUTPUT_HANDLE);
}

FileChannels::~FileChannels() = default;

// One file call under the quiet error mode, with the last error cleared
// before it; gives the call's result and the last error after it.
template <typename Call>
auto FileChannels::Bracketed(Call&& call) {
  win::Platform& api = system_.api;
  const win::UINT previous = quiet_held_ ? 0 : api.SetErrorMode(kQuietErrors);
  api.SetLastError(0);
  auto result = call();
  const win::DWORD error = api.GetLastError();
  if (!quiet_held_) api.SetErrorMode(previous);
  return std::pair{result, error};
}

FileChannels::QuietErrors::QuietErrors(FileChannels& files) : files_(files) {
  if (files_.quiet_held_) return;
  previous_ = files_.system_.api.SetErrorMode(kQuietErrors);
  files_.quiet_held_ = true;
  holds_ = true;
}

FileChannels::QuietErrors::~QuietErrors() {
  if (!holds_) return;
  files_.quiet_held_ = false;
  files_.system_.api.SetErrorMode(previous_);
}

// Standard input or output, as the process was given it: used from where it
// stands, a file as much as a pipe. A console is no file to convert or to
// write UTF-16 into.
void FileChannels::OpenStandard(int number, FileAccess access) {
  win::Platform& api = system_.api;
  const win::HANDLE handle = StandardHandle(api, access);
  if (handle == win::INVALID_HANDLE_VALUE) return;
  win::DWORD mode = 0;
  if (api.GetConsoleMode(handle, &mode) != win::FALSE) return;
  const auto [type, error] = Bracketed([&] { return api.GetFileType(handle); });
  if (type == win::FILE_TYPE_UNKNOWN && error != 0) {
    Failed(number, error);
    return;
  }
  Record(number, handle, access, type, std::u16string(1, u'-')).standard = true;
}

FileChannel& FileChannels::Record(int number, win::HANDLE handle, FileAccess access,
                                  win::DWORD type, std::u16string name) {
  FileChannel& channel = channels_[static_cast<std::size_t>(number)].emplace();
  channel.number = number;
  channel.handle = handle;
  channel.access = access;
  channel.disk = type == win::FILE_TYPE_DISK;
  channel.stream = type == win::FILE_TYPE_PIPE;
  channel.name = std::move(name);
  return channel;
}

void FileChannels::Failed(int number, win::DWORD error) {
  EndIfCorrupted(system_.api, error);
  win::DWORD& first = errors_[static_cast<std::size_t>(number)];
  if (first == 0) first = error;
}

namespace {

bool SameIdentity(const win::BY_HANDLE_FILE_INFORMATION& one,
                  const win::BY_HANDLE_FILE_INFORMATION& other) {
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool KnownIndex(const win::BY_HANDLE_FILE_INFORMATION& info) {
  return info.nFileIndexHigh != 0 || info.nFileIndexLow != 0;
}

}  // namespace

void FileChannels::FileOpen(int number, std::string_view name, FileAccess access,
                            const CheckedName* checked) {
  if (!ValidNumber(number)) return;
  if (IsOpen(number)) FileClose(number);
  errors_[static_cast<std::size_t>(number)] = 0;
  if (IsStandardName(name)) {
    OpenStandard(number, access);
    return;
  }
  win::Platform& api = system_.api;

  // The whole name goes to the system: a cut name could address another
  // file. A zero inside it would cut it just the same.
  const WideText wide = AnsiToWide(api, name);
  if (wide.empty() || wide.find(u'\0') != WideText::npos || NamesNoFile(api, wide)) {
    Failed(number, win::ERROR_INVALID_NAME);
    return;
  }
  const bool reading = access == FileAccess::Read;
  win::SECURITY_ATTRIBUTES security{sizeof(win::SECURITY_ATTRIBUTES), nullptr, win::TRUE};
  const auto open_file = [&](win::DWORD disposition) {
    return Bracketed([&] {
      return api.CreateFileW(wide.c_str(), reading ? win::GENERIC_READ : win::GENERIC_WRITE,
                             win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, &security,
                             disposition, win::FILE_ATTRIBUTE_NORMAL, 0);
    });
  };
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  bool replacement = false;
  win::HANDLE replaced = win::INVALID_HANDLE_VALUE;
  if (reading) {
    // An input that is missing is an error, never an empty file made here.
    const auto opened = open_file(win::OPEN_EXISTING);
    handle = opened.first;
    if (handle == win::INVALID_HANDLE_VALUE) {
      Failed(number, opened.second);
      return;
    }
  } else {
    // A name that had nothing when it was checked takes a new file, and
    // nothing that appeared there since is written or replaced.
    const bool must_be_new = checked != nullptr && !checked->existed;
    const Target target = WriteTarget(number, wide);
    if (target == Target::Refused) return;
    if (must_be_new && target != Target::New) {
      Failed(number, win::ERROR_FILE_EXISTS);
      return;
    }
    switch (target) {
      case Target::Refused:
        return;
      case Target::Device:
        break;
      case Target::New:
      case Target::DiskFile: {
        // A new file takes the permissions of the file it is made from.
        win::HANDLE model = win::INVALID_HANDLE_VALUE;
        for (const auto& other : channels_) {
          if (other && other->access == FileAccess::Read) model = other->handle;
        }
        const auto made = Bracketed(
            [&] { return api.CreateReplacementFile(wide.c_str(), model, &replaced); });
        if (made.first != win::INVALID_HANDLE_VALUE) {
          handle = made.first;
          replacement = true;
        } else if (must_be_new || !FolderTakesNoFile(made.second)) {
          // A disk that is full, a failing device: the name keeps what it has.
          Failed(number, made.second);
          return;
        }
        break;
      }
    }
    if (must_be_new && replaced != win::INVALID_HANDLE_VALUE) {
      // Something took the name between the look and the replacement file.
      Bracketed([&] { return api.CloseHandle(replaced); });
      Bracketed([&] { return api.CloseHandle(handle); });
      Failed(number, win::ERROR_FILE_EXISTS);
      return;
    }
    if (handle == win::INVALID_HANDLE_VALUE) {
      // A device, or a file in a folder that takes no new file: written
      // where it is.
      const auto opened =
          open_file(checked != nullptr && checked->existed ? win::OPEN_EXISTING : win::OPEN_ALWAYS);
      // A successful open may leave a code behind (an existing file opened
      // with OPEN_ALWAYS); only the handle tells.
      handle = opened.first;
      if (handle == win::INVALID_HANDLE_VALUE) {
        Failed(number, opened.second);
        return;
      }
    }
  }
  const win::DWORD type = Bracketed([&] { return api.GetFileType(handle); }).first;

  // A pipe or a FIFO is read and written from where it stands; a device
  // that cannot seek otherwise is not used.
  win::LONG high = 0;
  const win::DWORD seek_error =
      type == win::FILE_TYPE_PIPE
          ? 0
          : Bracketed([&] { return api.SetFilePointer(handle, 0, &high, win::FILE_BEGIN); })
                .second;
  if (seek_error != 0) {
    // A device that cannot seek is not used.
    Failed(number, seek_error);
    auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(handle); });
    if (closed == win::FALSE) EndIfCorrupted(api, close_error);
    if (replaced != win::INVALID_HANDLE_VALUE) Bracketed([&] { return api.CloseHandle(replaced); });
    return;
  }

  FileChannel& channel = Record(number, handle, access, type, wide);
  channel.replacement = replacement;
  channel.replaced = replaced;
  // A file that had the name when it was checked is written or replaced
  // only while the name still leads to it.
  if (checked != nullptr && checked->existed && KnownIndex(checked->identity)) {
    const win::HANDLE file = replacement ? replaced : handle;
    win::BY_HANDLE_FILE_INFORMATION now{};
    const bool known =
        file != win::INVALID_HANDLE_VALUE &&
        Bracketed([&] { return api.GetFileInformationByHandle(file, &now); }).first != win::FALSE;
    if (!known || !SameIdentity(now, checked->identity)) FileDrop(number);
  }
}

// What an existing name is to a channel that writes it: its open for
// writing is tried and closed again at once, changing nothing.
FileChannels::Target FileChannels::WriteTarget(int number, const std::u16string& name) {
  win::Platform& api = system_.api;
  win::SECURITY_ATTRIBUTES security{sizeof(win::SECURITY_ATTRIBUTES), nullptr, win::FALSE};
  // First only looked at: a FIFO opened for writing and closed again would
  // tell its reader the text has ended, and it is written where it is.
  const auto look = Bracketed([&] {
    return api.CreateFileW(name.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                           &security, win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, 0);
  });
  if (look.first != win::INVALID_HANDLE_VALUE) {
    const win::DWORD kind = Bracketed([&] { return api.GetFileType(look.first); }).first;
    auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(look.first); });
    if (closed == win::FALSE) EndIfCorrupted(api, close_error);
    if (kind == win::FILE_TYPE_PIPE) return Target::Device;
  } else if (look.second == win::ERROR_FILE_NOT_FOUND) {
    return Target::New;
  }
  const auto probe = Bracketed([&] {
    return api.CreateFileW(name.c_str(), win::GENERIC_WRITE,
                           win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, &security,
                           win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, 0);
  });
  if (probe.first == win::INVALID_HANDLE_VALUE) {
    // A name not there yet is made as a file; any other refusal (read-only,
    // a folder, a missing folder on the way) is what the open would meet.
    if (probe.second == win::ERROR_FILE_NOT_FOUND) return Target::New;
    Failed(number, probe.second);
    return Target::Refused;
  }
  const win::DWORD type = Bracketed([&] { return api.GetFileType(probe.first); }).first;
  auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(probe.first); });
  if (closed == win::FALSE) EndIfCorrupted(api, close_error);
  return type == win::FILE_TYPE_DISK ? Target::DiskFile : Target::Device;
}

NarrowText FileChannels::FileRead(int number, int count) {
  NarrowText block;
  FileRead(number, count, &block);
  return block;
}

void FileChannels::FileRead(int number, int count, NarrowText* block) {
  FileChannel* channel = Channel(number);
  if (channel == nullptr || count <= 0) {
    block->clear();
    return;
  }
  win::Platform& api = system_.api;
  win::DWORD done = 0;
  win::DWORD error = 0;
  const auto read = [&](char* bytes) {
    error = Bracketed([&] {
              return api.ReadFile(channel->handle, bytes, static_cast<win::DWORD>(count), &done,
                                  nullptr);
            }).second;
    if (done > static_cast<win::DWORD>(count)) done = static_cast<win::DWORD>(count);
    if (error != 0) done = 0;
    return static_cast<std::size_t>(done);
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  // Only what the read delivers is kept: nothing to clear before it.
  block->resize_and_overwrite(static_cast<std::size_t>(count),
                              [&](char* bytes, std::size_t) { return read(bytes); });
#else
  block->resize(static_cast<std::size_t>(count));
  block->resize(read(block->data()));
#endif
  // A pipe whose writer has closed its end reports that as an error under
  // Windows: it is the end of the text.
  if (error == win::ERROR_BROKEN_PIPE && channel->stream) error = 0;
  if (error != 0) {
    Failed(number, error);
    channel->failed = true;
    block->clear();
    return;
  }
  // A pipe gives what it has: only a read that gives nothing is its end.
  channel->at_end = channel->stream ? done == 0 : done < static_cast<win::DWORD>(count);
  channel->byte_count += done;
}

bool FileChannels::FileWrite(int number, std::u16string_view text) {
  FileChannel* channel = Channel(number);
  if (channel == nullptr) return false;
  win::Platform& api = system_.api;
  // The file holds the code units little-endian, which on a little-endian
  // machine is their memory as it stands: it goes to the system without a
  // copy, on the conversion's busiest path.
  const std::size_t size = text.size() * 2;
  if (size > 0xFFFFFFFFu) {
    channel->failed = true;
    return false;
  }
  const char* bytes = text.empty() ? "" : reinterpret_cast<const char*>(text.data());
  // Made only where the units need their bytes swapped.
  std::optional<std::string> swapped;
  if constexpr (std::endian::native != std::endian::little) {
    swapped.emplace(size, '\0');
    char* out = swapped->data();
    for (char16_t unit : text) {
      *out++ = static_cast<char>(unit & 0xFF);
      *out++ = static_cast<char>(unit >> 8);
    }
    bytes = swapped->data();
  }
  // A write the system takes only in part (a pipe under Wine takes what its
  // buffer holds) goes on with the rest, so that the text's end, or the
  // failure that stopped it, is seen; each part taken is counted.
  std::size_t put = 0;
  do {
    win::DWORD done = 0;
    const win::DWORD error = Bracketed([&] {
                               return api.WriteFile(channel->handle, bytes + put,
                                                    static_cast<win::DWORD>(size - put), &done,
                                                    nullptr);
                             }).second;
    if (done > size - put) done = static_cast<win::DWORD>(size - put);
    // What the system took before a failure was written all the same: a
    // pipe whose reader left took a large piece in part.
    channel->byte_count += done;
    if (error != 0) {
      Failed(number, error);
      channel->failed = true;
      return false;
    }
    channel->at_end = false;
    if (done == 0 && size > 0) {
      channel->failed = true;
      return false;
    }
    put += done;
  } while (put < size);
  return true;
}

void FileChannels::FileSettle(int number) {
  FileChannel* channel = Channel(number);
  // A replacement file is new: its size is what reached it.
  if (channel == nullptr || !channel->replacement) return;
  win::Platform& api = system_.api;
  win::BY_HANDLE_FILE_INFORMATION info{};
  auto [known, error] =
      Bracketed([&] { return api.GetFileInformationByHandle(channel->handle, &info); });
  if (known == win::FALSE) {
    Failed(number, error);
    return;
  }
  const std::uint64_t size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  if (size < channel->byte_count) channel->failed = true;
  channel->byte_count = size;
}

std::uint64_t FileChannels::FilePosition(int number) const {
  const FileChannel* channel = Channel(number);
  if (channel == nullptr || !(channel->disk || channel->stream)) return 0;
  return channel->byte_count + 1;
}

bool FileChannels::SameFile(int one, int other) {
  win::Platform& api = system_.api;
  win::BY_HANDLE_FILE_INFORMATION seen[2]{};
  int i = 0;
  for (const int number : {one, other}) {
    const FileChannel* channel = Channel(number);
    if (channel == nullptr) return false;
    const win::HANDLE file = channel->replacement ? channel->replaced : channel->handle;
    if (file == win::INVALID_HANDLE_VALUE) return false;
    auto [known, error] = Bracketed([&] { return api.GetFileInformationByHandle(file, &seen[i]); });
    if (known == win::FALSE) {
      EndIfCorrupted(api, error);
      return false;
    }
    if (!KnownIndex(seen[i])) return false;
    ++i;
  }
  return SameIdentity(seen[0], seen[1]);
}

void FileChannels::FileDrop(int number) {
  FileChannel* channel = Channel(number);
  if (channel == nullptr) return;
  win::Platform& api = system_.api;
  // A replacement file closed uncommitted is discarded.
  for (const win::HANDLE handle : {channel->handle, channel->replaced}) {
    if (handle == win::INVALID_HANDLE_VALUE) continue;
    auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(handle); });
    if (closed == win::FALSE) EndIfCorrupted(api, close_error);
  }
  channels_[static_cast<std::size_t>(number)].reset();
}

bool FileChannels::FileClose(int number, bool complete) {
  FileChannel* channel = Channel(number);
  if (channel == nullptr) return true;
  win::Platform& api = system_.api;
  const win::HANDLE handle = channel->handle;
  // The look at the file a replacement replaces is over.
  if (channel->replaced != win::INVALID_HANDLE_VALUE) {
    const win::HANDLE replaced = std::exchange(channel->replaced, win::INVALID_HANDLE_VALUE);
    auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(replaced); });
    if (closed == win::FALSE) EndIfCorrupted(api, close_error);
  }
  if (channel->replacement && complete && !channel->failed) {
    const std::u16string name = channel->name;
    auto [committed, commit_error] =
        Bracketed([&] { return api.CommitReplacementFile(handle, name.c_str()); });
    channels_[static_cast<std::size_t>(number)].reset();
    if (committed == win::FALSE) Failed(number, commit_error);
    return committed != win::FALSE;
  }
  bool clean = true;
  // A replacement file that is not committed is discarded by its close.
  // Standard output is written where it stands (after what went before it,
  // or at the end of a file it appends to): it is never cut.
  if (channel->access == FileAccess::Write && channel->disk && !channel->replacement &&
      !channel->standard) {
    // Cut at the bytes counted as written: an earlier, longer file, or the
    // part of a write that failed half-way, must not stay behind them.
    const std::uint64_t length = channel->byte_count;
    win::LONG high = static_cast<win::LONG>(length >> 32);
    const win::DWORD seek_error = Bracketed([&] {
                                    return api.SetFilePointer(
                                        handle, static_cast<win::LONG>(length & 0xFFFFFFFFu),
                                        &high, win::FILE_BEGIN);
                                  }).second;
    if (seek_error != 0) {
      Failed(number, seek_error);
      clean = false;
    } else {
      auto [cut, cut_error] = Bracketed([&] { return api.SetEndOfFile(handle); });
      if (cut == win::FALSE) {
        Failed(number, cut_error);
        clean = false;
      }
    }
  }
  auto [closed, close_error] = Bracketed([&] { return api.CloseHandle(handle); });
  channels_[static_cast<std::size_t>(number)].reset();
  if (closed == win::FALSE) {
    Failed(number, close_error);
    clean = false;
  }
  return clean;
}
