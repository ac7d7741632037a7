// Files on Linux. A handle is the file descriptor.
//
// Share modes are not enforced: Linux has no mandatory sharing between
// programs, so another program may always read or write a file this one
// has open, and this one may always open a file another has open.
//
// errno values become Windows error codes (last_error.cpp). A file without
// its owner's write bit is read-only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/posix/base/last_error.h"
#include "platform/posix/files/files.h"
#include "platform/posix/files/replacement_files.h"
#include "platform/posix/posix_platform.h"

namespace posix {

using namespace win;

namespace {

bool Descriptor(HANDLE handle, int* fd) {
  if (handle < 0 || handle > INT_MAX) return false;
  *fd = static_cast<int>(handle);
  return true;
}

bool IsConsoleInputName(std::u16string_view name) {
  static constexpr std::u16string_view kName = u"CONIN$";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kName[i]) return false;
  }
  return true;
}

DWORD Attributes(const struct stat& info) {
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // The owner's write permission stands for the read-only attribute: a file
  // its owner may not write is neither written nor deleted.
  if ((info.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

HANDLE PosixPlatform::CreateFileW(const WCHAR* name, DWORD access, DWORD, SECURITY_ATTRIBUTES* security,
                                  DWORD disposition, DWORD, HANDLE) {
  if (name == nullptr) {
    LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const int close_on_exec = security != nullptr && security->bInheritHandle ? 0 : O_CLOEXEC;
  std::u16string_view wide(name);

  if (IsConsoleInputName(wide)) {
    // The controlling terminal is opened once and stays open for key
    // reading until the handle is closed.
    TtyInput& tty = files_->tty();
    if (tty.fd >= 0) return tty.fd;
    int fd;
    do {
      fd = open("/dev/tty", O_RDONLY | O_NOCTTY | close_on_exec);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      SetErrorFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    tty.fd = fd;
    return fd;
  }

  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  const bool may_create = disposition == OPEN_ALWAYS;
  if ((!may_create && disposition != OPEN_EXISTING) || (!read && !write && may_create)) {
    LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  // The name is walked once; the look and the open are made where the walk
  // led, so both see the same file.
  Place place;
  if (!files_->Reach(wide, true, &place)) return INVALID_HANDLE_VALUE;

  struct stat before;
  const bool existed = Files::StatOf(place, &before);
  // A name that is not there, or not reachable, opens no better than it
  // can be looked at, unless the open may make it.
  if (!existed && (!may_create || errno != ENOENT)) {
    Files::SetErrorForPlace(errno);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && (S_ISDIR(before.st_mode) ||
                  (write && S_ISREG(before.st_mode) && (before.st_mode & S_IWUSR) == 0))) {
    LastError() = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }

  // O_NONBLOCK only for the open itself, so that no device can hold it up.
  // A FIFO read or written is opened as a shell opens it, waiting for its
  // other end: opened at once, it would give an end of the text before any
  // writer came, or fail for want of a reader.
  const bool fifo = existed && S_ISFIFO(before.st_mode) && (read || write);
  int flags = O_NOCTTY | (fifo ? 0 : O_NONBLOCK) | close_on_exec;
  if (read && write) {
    flags |= O_RDWR;
  } else if (write) {
    flags |= O_WRONLY;
  } else if (read) {
    flags |= O_RDONLY;
  } else {
    flags = O_PATH | close_on_exec;  // no access: the file is only looked at
  }
  if (may_create) flags |= O_CREAT;
  const int fd = Files::OpenAt(place, flags);
  if (fd < 0) {
    Files::SetErrorForPlace(errno);
    return INVALID_HANDLE_VALUE;
  }

  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (S_ISFIFO(info.st_mode) && !fifo && (flags & O_PATH) == 0) {
    // A FIFO that took the name after the look, opened without its wait.
    error = EBUSY;
  } else if ((flags & O_PATH) == 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // (F_SETFL changes only the status flags, and of ours only O_NONBLOCK
    // is one.)
    error = errno;
  }
  if (error != 0) {
    close(fd);
    LastError() = ErrorFromErrno(error);
    return INVALID_HANDLE_VALUE;
  }
  files_->Opened(fd, info.st_mode, static_cast<std::uint64_t>(info.st_size), flags);
  // As on Windows, opening an existing file with a disposition that could
  // have created it leaves a note behind.
  if (may_create) LastError() = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return fd;
}

DWORD PosixPlatform::GetFileType(HANDLE file) {
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FILE_TYPE_UNKNOWN;
  }
  // A descriptor's kind never changes: one opened here is known already.
  mode_t kind = files_->KindOf(fd);
  if (kind == 0) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
      SetErrorFromErrno();
      return FILE_TYPE_UNKNOWN;
    }
    kind = info.st_mode;
  }
  if (S_ISCHR(kind)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(kind) || S_ISSOCK(kind)) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;  // regular files, block devices
}

DWORD PosixPlatform::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  if (method != FILE_BEGIN) {
    LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t offset = distance;
  if (distance_high != nullptr) {
    offset = static_cast<std::int64_t>(
        (std::uint64_t{static_cast<std::uint32_t>(*distance_high)} << 32) |
        static_cast<std::uint32_t>(distance));
  }
  if (offset < 0) {
    LastError() = ERROR_NEGATIVE_SEEK;
    return INVALID_SET_FILE_POINTER;
  }
  if (!files_->Settle(fd)) return INVALID_SET_FILE_POINTER;
  // A file just opened is at its start already.
  const bool there = offset == 0 && files_->AtStart(fd);
  const off_t moved = there ? 0 : lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (moved < 0) {
    SetErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  const auto position = static_cast<std::uint64_t>(moved);
  files_->Moved(fd, position);
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(position >> 32);
  return static_cast<DWORD>(position);
}

BOOL PosixPlatform::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void*) {
  if (done != nullptr) *done = 0;
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  DWORD got = 0;
  const bool read = files_->Read(fd, static_cast<char*>(buffer), count, &got);
  if (done != nullptr) *done = got;
  return read ? TRUE : FALSE;
}

BOOL PosixPlatform::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void*) {
  if (done != nullptr) *done = 0;
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  DWORD put = 0;
  const bool written = files_->Write(fd, static_cast<const char*>(buffer), count, &put);
  if (done != nullptr) *done = put;
  return written ? TRUE : FALSE;
}

BOOL PosixPlatform::SetEndOfFile(HANDLE file) {
  int fd;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (!files_->Settle(fd)) return FALSE;
  // A block device's size is the device's: there is nothing to cut, and a
  // device written completely is written.
  mode_t kind = files_->KindOf(fd);
  struct stat info;
  if (kind == 0 && fstat(fd, &info) == 0) kind = info.st_mode;
  if (S_ISBLK(kind)) return TRUE;
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  int result;
  do {
    result = ftruncate(fd, position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    int mode = fcntl(fd, F_GETFL);
    if ((error == EBADF || error == EINVAL) && mode != -1 && (mode & O_ACCMODE) == O_RDONLY) {
      LastError() = ERROR_ACCESS_DENIED;
    } else {
      LastError() = error == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(error);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL PosixPlatform::GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  int fd;
  struct stat status;
  if (!Descriptor(file, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (info == nullptr) {
    LastError() = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // The size counts what was gathered; a write that failed is told by the
  // calls that write, move or close, not here.
  files_->Flush(fd);
  if (fstat(fd, &status) != 0) {
    SetErrorFromErrno();
    return FALSE;
  }
  const auto device = static_cast<std::uint64_t>(status.st_dev);
  const auto index = static_cast<std::uint64_t>(status.st_ino);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  info->dwFileAttributes = Attributes(status);
  info->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  info->nNumberOfLinks =
      status.st_nlink > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(status.st_nlink);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL PosixPlatform::CloseHandle(HANDLE object) {
  int fd;
  if (!Descriptor(object, &fd)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  TtyInput& tty = files_->tty();
  if (fd == tty.fd) tty.fd = -1;
  // A replacement file closed without its commit is discarded: one with a
  // name loses it here.
  replacements_->ForgetReplacement(fd);
  // Gathered bytes go to the file first; the handle is closed whether or
  // not they could be written.
  const bool released = files_->Release(fd);
  const DWORD release_error = LastError();
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried; EINTR loses nothing.
  if (close(fd) != 0 && errno != EINTR) {
    LastError() = errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno);
    return FALSE;
  }
  if (!released) {
    LastError() = release_error;
    return FALSE;
  }
  return TRUE;
}

UINT PosixPlatform::SetErrorMode(UINT mode) {
  UINT previous = error_mode_;
  error_mode_ = mode;
  return previous;
}

void PosixPlatform::SetLastError(DWORD code) { LastError() = code; }

DWORD PosixPlatform::GetLastError() { return LastError(); }

HANDLE PosixPlatform::FindFirstFileW(const WCHAR* name, WIN32_FIND_DATAW* found) {
  if (name == nullptr || found == nullptr) {
    LastError() = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  // The name is looked up exactly: the program never passes a pattern, and
  // "*" and "?" are ordinary characters in Linux names.
  Place place;
  if (!files_->Reach(name, true, &place)) return INVALID_HANDLE_VALUE;
  struct stat info;
  if (!Files::StatOf(place, &info)) {
    Files::SetErrorForPlace(errno);
    return INVALID_HANDLE_VALUE;
  }
  found->dwFileAttributes = Attributes(info);
  return files_->OpenSearch();
}

BOOL PosixPlatform::FindClose(HANDLE search) {
  if (!files_->CloseSearch(search)) {
    LastError() = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}

}  // namespace posix
