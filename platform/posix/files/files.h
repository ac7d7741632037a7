// Files: Windows file calls on file descriptors. A handle is the file
// descriptor itself; a search handle of FindFirstFileW is a number of its
// own, outside the range of descriptors.
//
// Regular files are read and written through a buffer of the layer's own,
// as a system's file cache would do it: a read fetches a large piece ahead
// (a small file whole), small writes are gathered into one large write.
// What the caller sees stays that of one system call per read or write,
// with two promises kept:
// - gathered bytes are in the file once the handle is closed, and before
//   any call that moves, cuts or measures the file;
// - a gathered write that fails is never lost: the WriteFile that fills the
//   buffer fails with its error, and so do the WriteFile calls after it,
//   SetFilePointer, SetEndOfFile and CloseHandle, every time.
// Devices, pipes and terminals are read and written straight through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"
#include "platform/posix/base/tty_input.h"
#include "platform/posix/files/path_walk.h"

namespace posix {

class Files {
 public:
  // `name_encoding` is the character set in which names reach the file
  // system; empty means the locale's (UTF-8 where that is plain ASCII).
  explicit Files(TtyInput& tty, std::string name_encoding = {});
  ~Files();

  TtyInput& tty() { return tty_; }

  // A zero-terminated wide name in the file system's encoding; nothing when
  // some character of it has no form there (an unpaired surrogate, or a
  // character the locale's character set lacks).
  std::optional<std::string> EncodeName(std::u16string_view name);
  const std::string& name_encoding();

  // Where the wide `name` leads (path_walk.h), links at its end followed
  // when `follow_last`. False with the last error set when the name has no
  // form in the file system's encoding (ERROR_INVALID_NAME) or the walk
  // fails: a folder on the way missing, ERROR_PATH_NOT_FOUND; a link that
  // may not be followed, ERROR_ACCESS_DENIED; too many links.
  bool Reach(std::u16string_view name, bool follow_last, Place* place);
  // What is at `place`, as fstatat without following a link; false with
  // errno set (ENOENT: nothing has that name).
  static bool StatOf(const Place& place, struct stat* info);
  // Opens what is at `place` with open's `flags`; never through a link
  // that took the name after the walk.
  static int OpenAt(const Place& place, int flags);
  // The last error for a call on `place` that failed with `error`: a name
  // that is not there is ERROR_FILE_NOT_FOUND.
  static void SetErrorForPlace(int error);

  win::HANDLE OpenSearch();
  bool CloseSearch(win::HANDLE search);

  // ReadFile and WriteFile on a descriptor. False with the last error set
  // on failure; `done` is what was delivered or taken. The short ways, which
  // nearly every read and write of a long conversion takes, are here so that
  // the platform's calls take them without a call of their own.
  bool Read(int fd, char* buffer, win::DWORD count, win::DWORD* done) {
    // Most reads take bytes read ahead, and nothing else: a buffer that
    // holds them holds nothing gathered.
    if (Stream* known = KnownStream(fd);
        known != nullptr && count > 0 && count <= known->end - known->begin) {
      std::memcpy(buffer, known->buffer.get() + known->begin, count);
      known->begin += count;
      known->at_start = false;
      *done = count;
      return true;
    }
    return ReadSlowly(fd, buffer, count, done);
  }
  bool Write(int fd, const char* buffer, win::DWORD count, win::DWORD* done) {
    // Most writes are gathered behind others into a buffer they do not
    // fill: bytes gathered mean nothing read ahead and no failure so far.
    if (Stream* known = KnownStream(fd);
        known != nullptr && known->gathered > 0 && count < known->capacity - known->gathered) {
      std::memcpy(known->buffer.get() + known->gathered, buffer, count);
      known->gathered += count;
      known->at_start = false;
      *done = count;
      return true;
    }
    return WriteSlowly(fd, buffer, count, done);
  }

  // Brings the file in line with the handle before the file is moved, cut
  // or measured: gathered bytes are written, bytes read ahead are given
  // back to the file position. False with the last error set when gathered
  // bytes could not be written, now or at an earlier time.
  bool Settle(int fd);
  // Writes what was gathered; the failure rule is Settle's. For code that
  // needs the bytes on their way before it renames or syncs the file.
  bool Flush(int fd);
  // Settles and forgets a descriptor that is about to be closed. False as
  // Settle; the descriptor is forgotten either way.
  bool Release(int fd);
  // A descriptor the system has just handed out, with what its open found
  // out: the file's mode and size, and the open's flags. Whatever was kept
  // under its number belonged to an earlier one. None of it needs asking
  // again later.
  void Opened(int fd, mode_t mode, std::uint64_t size, int flags);
  // The file type bits of st_mode for a descriptor this layer knows; 0 for
  // one it does not.
  mode_t KindOf(int fd);
  // Whether a regular file's descriptor is still where its open left it,
  // at the start, nothing read or written through it since.
  bool AtStart(int fd);
  // The descriptor was moved to `position`.
  void Moved(int fd, std::uint64_t position);

  // How much is read ahead or gathered at a time, per descriptor.
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Buffers begin on a page boundary: the system copies to and from a
  // buffer that shares the alignment of its own pages much faster.
  static constexpr std::size_t kPageSize = 4096;
  // How much space is set aside at a time ahead of a long run of writes.
  static constexpr off_t kReservePiece = 16 * 1024 * 1024;
  // Where gathering begins, before a file's output shows it needs more.
  static constexpr std::size_t kFirstGather = 16 * 1024;

 private:
  // One descriptor's buffer. It holds either bytes read ahead,
  // buffer[begin, end), or bytes gathered for writing, buffer[0, gathered),
  // never both.
  struct Stream {
    mode_t kind = 0;        // the file type bits of st_mode
    bool buffered = false;  // a regular file
    bool readable = false;
    bool writable = false;
    bool at_start = false;  // opened here, nothing read or written since
    // Made on first use, on a page boundary.
    struct Free {
      void operator()(char* bytes) const { ::operator delete(bytes, std::align_val_t{kPageSize}); }
    };
    using Bytes = std::unique_ptr<char, Free>;
    Bytes buffer;
    std::size_t capacity = 0;
    // How much one read fetches: a small file whole with a byte to spare (so
    // one read meets its end), anything larger or growing kBufferSize.
    std::size_t read_ahead = kBufferSize;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t gathered = 0;
    // The error of a gathered write that failed; it stays.
    win::DWORD failure = win::ERROR_SUCCESS;
    // Space set aside ahead of a long run of writes, up to this offset; the
    // file's size stays as written. Released when the file is closed.
    off_t reserved_to = 0;
    bool reserving = true;  // until the file system declines
    bool asked = false;     // a failed request may still have set some aside

    // Null when there is no memory for it: the buffer is only a help, and
    // the file is then read and written without it.
    static Bytes Allocate(std::size_t size) {
      return Bytes(static_cast<char*>(
          ::operator new(size, std::align_val_t{kPageSize}, std::nothrow)));
    }
    // A buffer of `size` bytes, for a stream that holds nothing in it: a
    // small one comes from the heap, with no system call to make or undo.
    // Null, with no buffer at all, when there is no memory for it.
    char* Buffer(std::size_t size) {
      if (capacity != size) {
        buffer.reset();
        buffer = Allocate(size);
        capacity = buffer != nullptr ? size : 0;
      }
      return buffer.get();
    }
    // The gathered bytes moved into a buffer of `size` bytes; false, with
    // the buffer as it was, when there is no memory for it.
    bool Grow(std::size_t size) {
      Bytes larger = Allocate(size);
      if (larger == nullptr) return false;
      std::memcpy(larger.get(), buffer.get(), gathered);
      buffer = std::move(larger);
      capacity = size;
      return true;
    }
  };
  static std::unique_ptr<Stream> MakeStream(mode_t mode, std::uint64_t size, int flags);
  void Keep(int fd, std::unique_ptr<Stream> stream);
  // What is kept for a descriptor, made on its first read or write; null
  // for a number that is no descriptor of ours to keep.
  Stream* StreamOf(int fd);
  Stream* KnownStream(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= streams_.size()) return nullptr;
    return streams_[static_cast<std::size_t>(fd)].get();
  }
  // Every read and write the short ways above do not take.
  bool ReadSlowly(int fd, char* buffer, win::DWORD count, win::DWORD* done);
  bool WriteSlowly(int fd, const char* buffer, win::DWORD count, win::DWORD* done);
  bool WriteGathered(int fd, Stream& stream);
  bool GiveBackReadAhead(int fd, Stream& stream);
  void SetAside(int fd, Stream& stream);
  void Forget(int fd);

  TtyInput& tty_;
  std::string name_encoding_;
  std::set<win::HANDLE> searches_;
  win::HANDLE next_search_ = kFirstSearch;
  std::vector<std::unique_ptr<Stream>> streams_;  // by descriptor

  static constexpr win::HANDLE kFirstSearch = win::HANDLE{1} << 40;
  static constexpr int kMostStreams = 1 << 16;
};

// The last error for a failed read or write on `fd`: EBADF on a descriptor
// that is open means the access mode did not allow it; EIO is `io_error`.
void SetTransferError(int fd, int error, win::DWORD io_error);

}  // namespace posix
