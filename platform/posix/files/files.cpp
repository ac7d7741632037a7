// The buffer of regular files (files.h says what it promises).
// - Pieces are 256 KiB, as a file cache would read and write them. A small
//   file is read whole in a piece of its own size, and gathering begins in a
//   16 KiB buffer from the heap, so a small file costs no large buffer.
// - Every piece is read and written by the caller's own thread, in the call
//   that empties or fills the buffer: one buffer per file. Threads of the
//   layer's own that moved the pieces while the caller worked cost more than
//   they saved: each piece's hand-over woke a thread, and the bytes were
//   copied on another processor than the one whose cache held them (a
//   conversion of 256 MiB took half as long again with them, on two
//   processors and on more).
// - Gathered bytes reach the file before any call that moves, cuts, measures
//   or closes it; a gathered write that fails makes the write that fills the
//   buffer, and every later write, move, cut and close of that handle, fail.
//   Devices, pipes and terminals are unbuffered.
// - Once full pieces are written, space is set aside ahead of them 16 MiB at
//   a time (fallocate with the size kept), which spares the file system most
//   of its work per page; whatever of it lies beyond the written end is given
//   back when the file is closed. A file system that declines, or a disk too
//   full for a piece, is simply written without.
// - Names are in the locale's encoding; a name in plain ASCII is taken as it
//   is, with no look-up of the locale, the same in every locale's character
//   set.
// - What an open found out (kind, size, flags) is kept for the descriptor, so
//   a just-opened file is neither asked again nor moved to where it is.
#include "platform/posix/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/encoding/code_page_names.h"
#include "platform/encoding/iconv_converter.h"
#include "platform/encoding/utf8.h"
#include "platform/posix/base/last_error.h"

namespace posix {

Files::Files(TtyInput& tty, std::string name_encoding)
    : tty_(tty), name_encoding_(std::move(name_encoding)) {}

Files::~Files() = default;

const std::string& Files::name_encoding() {
  if (name_encoding_.empty()) name_encoding_ = encoding::LocaleCharset();
  return name_encoding_;
}

namespace {

// UTF-16 as UTF-8, the names of nearly every system, without iconv; an
// unpaired surrogate has no form, as iconv finds too.
std::optional<std::string> NameAsUtf8(std::u16string_view name) {
  std::string out;
  out.reserve(name.size() * 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c < 0xE000) {
      if (c >= 0xDC00 || i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] >= 0xE000) {
        return std::nullopt;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    }
    if (c == 0) return std::nullopt;  // the file system would read a shorter name
    unicode::AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::string> Files::EncodeName(std::u16string_view name) {
  if (name.empty()) return std::string();
  // A name in plain ASCII is the same in the character set of every locale:
  // the locale's files are read only for a name that needs them.
  if (name_encoding_.empty() &&
      std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit > 0 && unit < 0x80; })) {
    return std::string(name.begin(), name.end());
  }
  if (name_encoding() == "UTF-8") return NameAsUtf8(name);
  const auto converter = encoding::IconvConverter::Open(name_encoding(), "UTF-16LE");
  if (converter == nullptr) return std::nullopt;

  std::string in;
  in.reserve(name.size() * 2);
  for (char16_t unit : name) {
    in += static_cast<char>(unit & 0xFF);
    in += static_cast<char>(unit >> 8);
  }
  std::vector<char> out(name.size() * 4 + 16);
  const char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  std::size_t irreversible = 0;
  const auto lock = converter->Lock();
  // Irreversible conversions count as failures too: a name changed on the
  // way would reach another file.
  bool done = converter->Convert(&in_at, &in_left, &out_at, &out_left, &irreversible) ==
                  encoding::IconvConverter::Stop::kDone &&
              irreversible == 0 && in_left == 0;
  // Ends a shift state, for the few encodings that have one.
  if (done) done = converter->Finish(&out_at, &out_left);
  if (!done) return std::nullopt;
  std::string encoded(out.data(), static_cast<std::size_t>(out_at - out.data()));
  // An encoding could in principle give a zero byte for a character; the
  // file system would read a shorter name.
  if (encoded.find('\0') != std::string::npos) return std::nullopt;
  return encoded;
}

bool Files::Reach(std::u16string_view name, bool follow_last, Place* place) {
  std::optional<std::string> path = EncodeName(name);
  if (!path || path->empty()) {
    LastError() = path ? win::ERROR_PATH_NOT_FOUND : win::ERROR_INVALID_NAME;
    return false;
  }
  const int error = WalkPath(*path, follow_last, place);
  if (error == 0) return true;
  LastError() = error == ENOENT || error == ENOTDIR ? win::ERROR_PATH_NOT_FOUND
                                                    : ErrorFromErrno(error);
  return false;
}

bool Files::StatOf(const Place& place, struct stat* info) {
  if (place.object() >= 0) return fstat(place.object(), info) == 0;
  return fstatat(place.folder(), place.last().c_str(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

int Files::OpenAt(const Place& place, int flags) {
  int fd;
  do {
    if (place.object() >= 0) {
      // The kernel follows the link of /proc to what it stands for, the
      // one the walk met.
      fd = openat(place.link_folder(), place.last().c_str(), flags & ~O_CREAT);
    } else {
      fd = openat(place.folder(), place.last().c_str(), flags | O_NOFOLLOW, 0666);
    }
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void Files::SetErrorForPlace(int error) {
  LastError() = error == ENOENT ? win::ERROR_FILE_NOT_FOUND : ErrorFromErrno(error);
}

win::HANDLE Files::OpenSearch() {
  win::HANDLE search = next_search_++;
  searches_.insert(search);
  return search;
}

bool Files::CloseSearch(win::HANDLE search) { return searches_.erase(search) == 1; }

void SetTransferError(int fd, int error, win::DWORD io_error) {
  if (error == EBADF && fcntl(fd, F_GETFD) != -1) {
    LastError() = win::ERROR_ACCESS_DENIED;
  } else if (error == EIO) {
    LastError() = io_error;
  } else {
    LastError() = ErrorFromErrno(error);
  }
}

namespace {

// Reads as one ReadFile does without a buffer: a regular file fills the
// request unless it ends, a terminal or a pipe gives what it has.
bool ReadThrough(int fd, char* bytes, win::DWORD count, bool regular, win::DWORD* done) {
  win::DWORD got = 0;
  while (got < count) {
    ssize_t n = read(fd, bytes + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was read before the error is delivered; the error comes back
      // with the next read.
      if (got > 0) break;
      SetTransferError(fd, errno, win::ERROR_READ_FAULT);
      return false;
    }
    if (n == 0) break;
    got += static_cast<win::DWORD>(n);
    if (!regular) break;
  }
  *done = got;
  return true;
}

bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t* put, win::DWORD* error) {
  *put = 0;
  while (*put < count) {
    ssize_t n = write(fd, bytes + *put, count - *put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) {
        *error = win::ERROR_WRITE_FAULT;
      } else {
        SetTransferError(fd, errno, win::ERROR_WRITE_FAULT);
        *error = LastError();
      }
      return false;
    }
    *put += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<Files::Stream> Files::MakeStream(mode_t mode, std::uint64_t size, int flags) {
  auto stream = std::make_unique<Stream>();
  const int access = flags & O_ACCMODE;
  const bool looked_at = (flags & O_PATH) != 0;  // neither read nor written
  stream->kind = mode & S_IFMT;
  stream->buffered = S_ISREG(mode) && (flags & O_APPEND) == 0;
  stream->readable = !looked_at && (access == O_RDONLY || access == O_RDWR);
  stream->writable = !looked_at && (access == O_WRONLY || access == O_RDWR);
  if (stream->buffered && size < kBufferSize) {
    stream->read_ahead = std::min(kBufferSize, (size + kPageSize) / kPageSize * kPageSize);
  }
  return stream;
}

void Files::Keep(int fd, std::unique_ptr<Stream> stream) {
  const auto at = static_cast<std::size_t>(fd);
  if (streams_.size() <= at) streams_.resize(at + 1);
  streams_[at] = std::move(stream);
}

Files::Stream* Files::StreamOf(int fd) {
  if (fd < 0 || fd >= kMostStreams) return nullptr;
  if (Stream* known = KnownStream(fd)) return known;
  // The kind and access mode of a descriptor never change, so they are
  // asked once.
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fstat(fd, &info) != 0) return nullptr;
  Keep(fd, MakeStream(info.st_mode, static_cast<std::uint64_t>(info.st_size), flags));
  return KnownStream(fd);
}

void Files::Forget(int fd) {
  if (KnownStream(fd) != nullptr) streams_[static_cast<std::size_t>(fd)].reset();
}

void Files::Opened(int fd, mode_t mode, std::uint64_t size, int flags) {
  Forget(fd);
  if (fd < 0 || fd >= kMostStreams) return;
  std::unique_ptr<Stream> stream = MakeStream(mode, size, flags);
  stream->at_start = true;
  Keep(fd, std::move(stream));
}

mode_t Files::KindOf(int fd) {
  const Stream* stream = KnownStream(fd);
  return stream != nullptr ? stream->kind : 0;
}

bool Files::AtStart(int fd) {
  const Stream* stream = KnownStream(fd);
  return stream != nullptr && stream->at_start && S_ISREG(stream->kind);
}

void Files::Moved(int fd, std::uint64_t position) {
  if (Stream* stream = KnownStream(fd)) stream->at_start = stream->at_start && position == 0;
}

void Files::SetAside(int fd, Stream& stream) {
  // A full buffer means a long run of writes: the file system is asked for
  // the space ahead of it in large pieces, which costs it far less than
  // finding blocks page by page as the bytes come. Only a help: a file
  // system that declines, or a disk too full for the piece, is written as
  // it would have been.
  if (stream.reserving) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
      stream.reserving = false;
    } else if (at + static_cast<off_t>(stream.gathered) > stream.reserved_to) {
      stream.asked = true;
      if (fallocate(fd, FALLOC_FL_KEEP_SIZE, at, kReservePiece) == 0) {
        stream.reserved_to = at + kReservePiece;
      } else {
        stream.reserving = false;
      }
    }
  }
}

bool Files::WriteGathered(int fd, Stream& stream) {
  if (stream.gathered == 0) return stream.failure == win::ERROR_SUCCESS;
  // Bytes gathered after a write that failed would land beyond a gap.
  if (stream.failure != win::ERROR_SUCCESS) {
    stream.gathered = 0;
    return false;
  }
  if (stream.gathered == kBufferSize) SetAside(fd, stream);
  std::size_t put = 0;
  win::DWORD error = win::ERROR_SUCCESS;
  const bool written = WriteAll(fd, stream.buffer.get(), stream.gathered, &put, &error);
  stream.gathered = 0;
  if (!written) stream.failure = error;
  return written;
}

bool Files::GiveBackReadAhead(int fd, Stream& stream) {
  const std::size_t ahead = stream.end - stream.begin;
  stream.begin = stream.end = 0;
  if (ahead == 0) return true;
  if (lseek(fd, -static_cast<off_t>(ahead), SEEK_CUR) < 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool Files::ReadSlowly(int fd, char* bytes, win::DWORD count, win::DWORD* done) {
  *done = 0;
  Stream* stream = StreamOf(fd);
  if (stream != nullptr) stream->at_start = false;
  if (stream == nullptr || !stream->buffered || !stream->readable) {
    const bool regular = stream != nullptr && stream->buffered;
    return ReadThrough(fd, bytes, count, regular, done);
  }
  if (stream->gathered > 0 && !WriteGathered(fd, *stream)) {
    LastError() = stream->failure;
    return false;
  }
  win::DWORD got = 0;
  while (got < count) {
    if (stream->begin < stream->end) {
      const std::size_t piece = std::min<std::size_t>(stream->end - stream->begin, count - got);
      std::memcpy(bytes + got, stream->buffer.get() + stream->begin, piece);
      stream->begin += piece;
      got += static_cast<win::DWORD>(piece);
      continue;
    }
    // A request at least as large as the buffer goes straight to the caller,
    // and so does every request when there is no memory for a buffer.
    bool direct = count - got >= kBufferSize;
    char* target =
        direct ? bytes + got : stream->Buffer(std::max(stream->capacity, stream->read_ahead));
    if (target == nullptr) {
      direct = true;
      target = bytes + got;
    }
    const std::size_t want = direct ? count - got : stream->capacity;
    ssize_t n = read(fd, target, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got > 0) break;  // the error comes back with the next read
      SetTransferError(fd, errno, win::ERROR_READ_FAULT);
      return false;
    }
    if (n == 0) break;
    if (direct) {
      got += static_cast<win::DWORD>(n);
    } else {
      stream->begin = 0;
      stream->end = static_cast<std::size_t>(n);
      // The file has grown beyond the size it had: from now on, full pieces.
      if (stream->end == want) stream->read_ahead = kBufferSize;
    }
  }
  *done = got;
  return true;
}

bool Files::WriteSlowly(int fd, const char* bytes, win::DWORD count, win::DWORD* done) {
  *done = 0;
  Stream* stream = StreamOf(fd);
  if (stream != nullptr) stream->at_start = false;
  if (stream == nullptr || !stream->buffered || !stream->writable) {
    std::size_t put = 0;
    win::DWORD error = win::ERROR_SUCCESS;
    const bool written = WriteAll(fd, bytes, count, &put, &error);
    *done = static_cast<win::DWORD>(put);
    if (!written) LastError() = error;
    return written;
  }
  if (stream->failure != win::ERROR_SUCCESS) {
    LastError() = stream->failure;
    return false;
  }
  if (!GiveBackReadAhead(fd, *stream)) return false;
  if (stream->gathered == 0 && count >= kBufferSize) {
    // Too large to gather: written now, and a failure is this call's.
    std::size_t put = 0;
    win::DWORD error = win::ERROR_SUCCESS;
    const bool written = WriteAll(fd, bytes, count, &put, &error);
    *done = static_cast<win::DWORD>(put);
    if (!written) LastError() = error;
    return written;
  }
  // The buffer is filled to the last byte before it is written, so that
  // every write but the last covers whole pages of the file. Gathering
  // begins in a small buffer, enough for a small file's whole output; what
  // outgrows it moves on into a full one before anything is written, so a
  // large file is written in the same pieces either way.
  if (stream->gathered == 0 && stream->capacity == 0 && stream->Buffer(kFirstGather) == nullptr) {
    // No memory for a buffer: written as it comes.
    std::size_t put = 0;
    win::DWORD error = win::ERROR_SUCCESS;
    const bool written = WriteAll(fd, bytes, count, &put, &error);
    *done = static_cast<win::DWORD>(put);
    if (!written) LastError() = error;
    return written;
  }
  for (win::DWORD taken = 0; taken < count;) {
    // A full buffer grows to the full size once; where there is no memory
    // for that, it is written as it is and gathers again.
    if (stream->gathered == stream->capacity &&
        (stream->capacity == kBufferSize || !stream->Grow(kBufferSize)) &&
        !WriteGathered(fd, *stream)) {
      LastError() = stream->failure;
      return false;
    }
    const std::size_t piece =
        std::min<std::size_t>(stream->capacity - stream->gathered, count - taken);
    std::memcpy(stream->buffer.get() + stream->gathered, bytes + taken, piece);
    stream->gathered += piece;
    taken += static_cast<win::DWORD>(piece);
    if (stream->gathered == kBufferSize && !WriteGathered(fd, *stream)) {
      LastError() = stream->failure;
      return false;
    }
  }
  *done = count;
  return true;
}

bool Files::Flush(int fd) {
  Stream* stream = KnownStream(fd);
  if (stream == nullptr) return true;
  WriteGathered(fd, *stream);
  if (stream->failure != win::ERROR_SUCCESS) {
    LastError() = stream->failure;
    return false;
  }
  return true;
}

bool Files::Settle(int fd) {
  if (!Flush(fd)) return false;
  Stream* stream = KnownStream(fd);
  return stream == nullptr || GiveBackReadAhead(fd, *stream);
}

bool Files::Release(int fd) {
  const bool settled = Settle(fd);
  // Space set aside beyond the written end goes back: cutting the file at
  // its own size keeps every byte and frees the rest.
  if (Stream* stream = KnownStream(fd); stream != nullptr && stream->asked) {
    struct stat info;
    if (fstat(fd, &info) == 0 && ftruncate(fd, info.st_size) != 0) {
      // The bytes are all there; only the spare space stays taken.
    }
  }
  Forget(fd);
  return settled;
}

}  // namespace posix
