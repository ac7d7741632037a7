// The buffer of regular files (files.h says what it promises).
// - Pieces are 256 KiB, as a file cache would read and write them. A small
//   file is read whole in a piece of its own size, and gathering begins in a
//   16 KiB buffer from the heap, so a small file costs no large buffer.
// - In a long run two threads of the layer's own move the pieces while the
//   caller works: one reads the piece after a full one while the caller takes
//   that one, the other writes a full piece while the caller fills a second
//   buffer. One piece is in flight on each; all signals are blocked on those
//   threads; each is started at the first full piece, so a small file never
//   has them. Four buffers in all, which is what keeps the peak memory under
//   3 MiB.
// - The caller waits for a piece in flight before it hands on the next and
//   before anything else touches that descriptor, so the file's position is
//   only ever moved by one of them.
// - A piece read ahead counts as read ahead (it is given back to the position
//   like the rest); one whose read failed is dropped, so that the caller's
//   own read meets the error and reports it.
// - Gathered bytes reach the file before any call that moves, cuts, measures
//   or closes it; a gathered write that fails makes the write that hands on
//   the next piece, and every later write, move, cut and close of that
//   handle, fail. Devices, pipes and terminals are unbuffered.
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
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/files/last_error.h"
#include "platform/text_rules/utf8.h"

namespace posix {

namespace {

// The locale's character set, asked of a private locale object so that the
// process's own locale setting stays as it is.
std::string LocaleCharacterSet() {
  std::string name;
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, locale);
    if (codeset != nullptr) name = codeset;
    freelocale(locale);
  }
  // The C and POSIX locales say plain ASCII; names are UTF-8 there, as for
  // the other current tools.
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") {
    name = "UTF-8";
  }
  return name;
}

}  // namespace

constexpr std::size_t kPageSize = 4096;
constexpr std::align_val_t kPage{kPageSize};

// One descriptor's buffer. It holds either bytes read ahead, buffer[begin,
// end), or bytes gathered for writing, buffer[0, gathered), never both.
struct Files::Stream {
  mode_t kind = 0;        // the file type bits of st_mode
  bool buffered = false;  // a regular file
  bool readable = false;
  bool writable = false;
  bool at_start = false;  // opened here, nothing read or written since
  // Made on first use, on a page boundary: the system copies to and from
  // a buffer that shares the alignment of its own pages much faster.
  struct Free {
    void operator()(char* bytes) const { ::operator delete(bytes, kPage); }
  };
  using Bytes = std::unique_ptr<char, Free>;
  Bytes buffer;
  std::size_t capacity = 0;
  // A full-sized buffer back from the writer, for the one after next.
  Bytes spare;
  // The piece after buffer's, read on the reader's thread: next[0,
  // next_count) once it is in.
  Bytes next;
  std::size_t next_count = 0;
  // How much one read fetches: a small file whole with a byte to spare (so
  // one read meets its end), anything larger or growing kBufferSize.
  std::size_t read_ahead = Files::kBufferSize;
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

  static Bytes Allocate(std::size_t size) {
    return Bytes(static_cast<char*>(::operator new(size, kPage)));
  }
  // A buffer of `size` bytes, for a stream that holds nothing in it: a
  // small one comes from the heap, with no system call to make or undo.
  char* Buffer(std::size_t size) {
    if (capacity != size) {
      buffer.reset();
      buffer = Allocate(size);
      capacity = size;
    }
    return buffer.get();
  }
  // The gathered bytes moved into a buffer of `size` bytes.
  void Grow(std::size_t size) {
    Bytes larger = Allocate(size);
    std::memcpy(larger.get(), buffer.get(), gathered);
    buffer = std::move(larger);
    capacity = size;
  }
};

namespace {

// Writes all of `count` bytes; false with the error code in `error`.
bool WriteAll(int fd, const char* bytes, std::size_t count, std::size_t* put, win::DWORD* error);

}  // namespace

// A thread that reads or writes one buffer at a time while the caller goes
// on. The caller waits for the buffer it gave before it gives the next, and
// before it does anything else with that buffer's descriptor, so the file's
// position is only ever moved by one of them at a time.
class Files::Worker {
 public:
  enum class Kind { kRead, kWrite };

  // Throws std::system_error when no thread can be started.
  explicit Worker(Kind kind) : kind_(kind) {
    // Signals stay with the thread that ran before: their handlers act on
    // the caller's state, and a stop or an end must reach it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Reads up to `count` bytes into `bytes`, or writes `count` of them.
  void Start(int fd, Stream::Bytes bytes, std::size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd_ = fd;
      bytes_ = std::move(bytes);
      count_ = count;
      state_ = State::kGiven;
    }
    changed_.notify_all();
  }
  // Waits until the buffer given is done with; it comes back. `error` is
  // ERROR_SUCCESS unless the transfer failed, `moved` what was read (0 at
  // the end of the file).
  Stream::Bytes Wait(win::DWORD* error, std::size_t* moved) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return state_ == State::kDone; });
    state_ = State::kIdle;
    *error = error_;
    *moved = moved_;
    return std::move(bytes_);
  }

 private:
  enum class State { kIdle, kGiven, kDone };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return ending_ || state_ == State::kGiven; });
      if (state_ != State::kGiven) return;
      const int fd = fd_;
      char* bytes = bytes_.get();
      const std::size_t count = count_;
      lock.unlock();
      std::size_t moved = 0;
      win::DWORD error = win::ERROR_SUCCESS;
      if (kind_ == Kind::kWrite) {
        WriteAll(fd, bytes, count, &moved, &error);
      } else {
        ssize_t n;
        do {
          n = read(fd, bytes, count);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          error = win::ERROR_READ_FAULT;
        } else {
          moved = static_cast<std::size_t>(n);
        }
      }
      lock.lock();
      error_ = error;
      moved_ = moved;
      state_ = State::kDone;
      changed_.notify_all();
    }
  }

  const Kind kind_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  bool ending_ = false;
  int fd_ = -1;
  Stream::Bytes bytes_;
  std::size_t count_ = 0;
  std::size_t moved_ = 0;
  win::DWORD error_ = win::ERROR_SUCCESS;
  std::thread thread_;
};

Files::Files(TtyInput& tty, std::string name_encoding)
    : tty_(tty), name_encoding_(std::move(name_encoding)) {}

Files::~Files() {
  if (reading_.owner != nullptr) FinishRead(*reading_.owner);
  Finish();
}

const std::string& Files::name_encoding() {
  if (name_encoding_.empty()) name_encoding_ = LocaleCharacterSet();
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
  iconv_t converter = iconv_open(name_encoding().c_str(), "UTF-16LE");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;

  std::string in;
  in.reserve(name.size() * 2);
  for (char16_t unit : name) {
    in += static_cast<char>(unit & 0xFF);
    in += static_cast<char>(unit >> 8);
  }
  std::vector<char> out(name.size() * 4 + 16);
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  // Irreversible conversions count as failures too: a name changed on the
  // way would reach another file.
  bool done = result == 0 && in_left == 0;
  if (done) {
    // Ends a shift state, for the few encodings that have one.
    done = iconv(converter, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1);
  }
  iconv_close(converter);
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
      // The kernel follows the link of /proc to what it stands for.
      fd = open(DescriptorPath(place.object()).c_str(), flags & ~O_CREAT);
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

Files::Stream* Files::KnownStream(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= streams_.size()) return nullptr;
  return streams_[static_cast<std::size_t>(fd)].get();
}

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
  if (Stream* stream = KnownStream(fd)) {
    Finish(*stream);
    FinishRead(*stream);
    streams_[static_cast<std::size_t>(fd)].reset();
  }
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

Files::Lane::Lane(bool reading) : reads(reading) {}
Files::Lane::~Lane() = default;

Files::Worker* Files::Ready(Lane& lane) {
  if (lane.worker == nullptr && !lane.unavailable) {
    try {
      lane.worker =
          std::make_unique<Worker>(lane.reads ? Worker::Kind::kRead : Worker::Kind::kWrite);
    } catch (const std::system_error&) {
      lane.unavailable = true;
    }
  }
  return lane.worker.get();
}

void Files::Finish() {
  if (writing_.owner == nullptr) return;
  Stream& owner = *writing_.owner;
  writing_.owner = nullptr;
  win::DWORD error = win::ERROR_SUCCESS;
  std::size_t moved = 0;
  owner.spare = writing_.worker->Wait(&error, &moved);
  if (error != win::ERROR_SUCCESS && owner.failure == win::ERROR_SUCCESS) owner.failure = error;
}

void Files::Finish(const Stream& stream) {
  if (writing_.owner == &stream) Finish();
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
  Finish(stream);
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

bool Files::WriteBehind(int fd, Stream& stream) {
  // One write in flight at a time, so each starts where the one before
  // left the file.
  Finish();
  if (stream.failure != win::ERROR_SUCCESS) {
    stream.gathered = 0;
    return false;
  }
  Worker* writer = Ready(writing_);
  if (writer == nullptr) return WriteGathered(fd, stream);
  SetAside(fd, stream);
  Stream::Bytes next = stream.spare ? std::move(stream.spare) : Stream::Allocate(kBufferSize);
  writer->Start(fd, std::move(stream.buffer), stream.gathered);
  writing_.owner = &stream;
  stream.buffer = std::move(next);
  stream.gathered = 0;
  return true;
}

void Files::ReadBehind(int fd, Stream& stream) {
  if (reading_.owner != nullptr) return;  // another stream's, one at a time
  Worker* reader = Ready(reading_);
  if (reader == nullptr) return;
  Stream::Bytes into = stream.next ? std::move(stream.next) : Stream::Allocate(kBufferSize);
  reader->Start(fd, std::move(into), kBufferSize);
  reading_.owner = &stream;
}

void Files::FinishRead(Stream& stream) {
  if (reading_.owner != &stream) return;
  reading_.owner = nullptr;
  win::DWORD error = win::ERROR_SUCCESS;
  std::size_t moved = 0;
  stream.next = reading_.worker->Wait(&error, &moved);
  // A read that failed moved nothing: the caller's own read meets the
  // error again, and reports it.
  stream.next_count = error == win::ERROR_SUCCESS ? moved : 0;
}

bool Files::GiveBackReadAhead(int fd, Stream& stream) {
  FinishRead(stream);
  const std::size_t ahead = stream.end - stream.begin + stream.next_count;
  stream.begin = stream.end = 0;
  stream.next_count = 0;
  if (ahead == 0) return true;
  if (lseek(fd, -static_cast<off_t>(ahead), SEEK_CUR) < 0) {
    SetErrorFromErrno();
    return false;
  }
  return true;
}

bool Files::Read(int fd, char* bytes, win::DWORD count, win::DWORD* done) {
  *done = 0;
  Stream* stream = StreamOf(fd);
  if (stream != nullptr) stream->at_start = false;
  if (stream == nullptr || !stream->buffered || !stream->readable) {
    const bool regular = stream != nullptr && stream->buffered;
    return ReadThrough(fd, bytes, count, regular, done);
  }
  Finish(*stream);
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
    FinishRead(*stream);
    if (stream->next_count > 0) {
      std::swap(stream->buffer, stream->next);
      stream->begin = 0;
      stream->end = stream->next_count;
      stream->next_count = 0;
      if (stream->end == kBufferSize) ReadBehind(fd, *stream);
      continue;
    }
    // A request at least as large as the buffer goes straight to the caller.
    const bool direct = count - got >= kBufferSize;
    char* target =
        direct ? bytes + got : stream->Buffer(std::max(stream->capacity, stream->read_ahead));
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
      // A full piece: the next is likely wanted too.
      if (stream->end == kBufferSize) ReadBehind(fd, *stream);
    }
  }
  *done = got;
  return true;
}

bool Files::Write(int fd, const char* bytes, win::DWORD count, win::DWORD* done) {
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
    Finish(*stream);
    if (stream->failure != win::ERROR_SUCCESS) {
      LastError() = stream->failure;
      return false;
    }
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
  if (stream->gathered == 0 && stream->capacity == 0) stream->Buffer(kFirstGather);
  for (win::DWORD taken = 0; taken < count;) {
    if (stream->gathered == stream->capacity && stream->capacity < kBufferSize) {
      stream->Grow(kBufferSize);
    }
    const std::size_t piece =
        std::min<std::size_t>(stream->capacity - stream->gathered, count - taken);
    std::memcpy(stream->buffer.get() + stream->gathered, bytes + taken, piece);
    stream->gathered += piece;
    taken += static_cast<win::DWORD>(piece);
    if (stream->gathered == kBufferSize && !WriteBehind(fd, *stream)) {
      // An earlier write failed; this call's bytes would follow a gap.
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
  WriteGathered(fd, *stream);  // waits for the stream's write in flight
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
