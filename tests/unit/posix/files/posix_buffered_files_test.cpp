// The posix layer's buffer for regular files: bytes read ahead and writes
// gathered, what the file holds after each call that settles it, and what
// becomes of a gathered write that fails. Writes are made to fail for real
// with a limit on the size of files the process may write.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "converter/convert.h"
#include "converter/file_channel.h"
#include "platform/posix/files/files.h"
#include "platform/posix/posix_platform.h"

namespace {

using namespace win;
namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ from place to place, so that a piece out of order or
// twice shows.
std::string Pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  }
  return bytes;
}

// Files the process writes may not grow beyond `limit` bytes while this
// lives: a write that would is cut short, the next fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = limit;
    set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_handler_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
  bool set_ = false;
};

class BufferedFiles : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wexlor-buffered-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  HANDLE Open(const std::string& leaf, DWORD access, DWORD disposition) {
    const std::string path = (dir_ / leaf).string();
    const std::u16string name(path.begin(), path.end());
    return platform_.CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, 0);
  }
  bool Write(HANDLE file, const std::string& bytes, DWORD* done = nullptr) {
    DWORD put = 0;
    const bool written =
        platform_.WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    if (done != nullptr) *done = put;
    return written;
  }
  std::string Read(HANDLE file, DWORD count) {
    std::string bytes(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(platform_.ReadFile(file, bytes.data(), count, &got, nullptr));
    bytes.resize(got);
    return bytes;
  }

  fs::path dir_;
  posix::PosixPlatform platform_;
};

// The mark, many blocks of a conversion's size, and one piece larger than
// the buffer in between.
std::vector<std::string> Pieces() {
  std::vector<std::string> pieces{"\xFF\xFE"};
  for (unsigned k = 0; k < 300; ++k) pieces.push_back(Pattern(2048, k));
  pieces.insert(pieces.begin() + 100, Pattern(posix::Files::kBufferSize * 2 + 5, 999));
  pieces.push_back(Pattern(77, 1000));
  return pieces;
}

TEST_F(BufferedFiles, GatheredBytesAreInTheFileAfterEveryCallThatSettlesIt) {
  struct Case {
    const char* name;
    std::function<bool(posix::PosixPlatform&, HANDLE, std::uint64_t length)> call;
  } cases[] = {
      {"CloseHandle", [](posix::PosixPlatform& p, HANDLE h, std::uint64_t) { return p.CloseHandle(h) != FALSE; }},
      {"SetFilePointer",
       [](posix::PosixPlatform& p, HANDLE h, std::uint64_t length) {
         LONG high = static_cast<LONG>(length >> 32);
         return p.SetFilePointer(h, static_cast<LONG>(length), &high, FILE_BEGIN) ==
                static_cast<DWORD>(length);
       }},
      {"SetEndOfFile", [](posix::PosixPlatform& p, HANDLE h, std::uint64_t) { return p.SetEndOfFile(h) != FALSE; }},
      {"GetFileInformationByHandle",
       [](posix::PosixPlatform& p, HANDLE h, std::uint64_t length) {
         BY_HANDLE_FILE_INFORMATION info{};
         return p.GetFileInformationByHandle(h, &info) != FALSE && info.nFileSizeLow == length;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leaf = std::string(c.name) + ".out";
    HANDLE file = Open(leaf, GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string expected;
    for (const std::string& piece : Pieces()) {
      DWORD done = 0;
      EXPECT_TRUE(Write(file, piece, &done));
      EXPECT_EQ(done, piece.size());
      expected += piece;
    }
    EXPECT_TRUE(c.call(platform_, file, expected.size()));
    EXPECT_TRUE(Contents(dir_ / leaf) == expected) << Contents(dir_ / leaf).size() << " bytes";
    if (std::string(c.name) != "CloseHandle") {
      EXPECT_TRUE(platform_.CloseHandle(file));
    }
    EXPECT_TRUE(Contents(dir_ / leaf) == expected);
  }
}

// A write that fails once the bytes leave the buffer makes the calls after
// it fail: the later writes, moving and cutting the file, and closing it.
TEST_F(BufferedFiles, AGatheredWriteThatFailsFailsEveryLaterCall) {
  const std::size_t buffer = posix::Files::kBufferSize;
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t block;
    std::size_t blocks;
    std::size_t first_failed;  // the first write that fails; `blocks` when none does
    bool gathered;             // false: the failure was the failing write's own
  } cases[] = {
      {"all of it in the buffer", 10000, 1024, 20, 20, true},
      // The first buffer is written; the second goes past the limit, which
      // the write that fills it is told.
      {"over several buffers", buffer + 1000, 1024, 4 * buffer / 1024, 2 * buffer / 1024 - 1, true},
      // The bytes after the last full buffer fail, and only the close is
      // left to tell it.
      {"after the last full buffer", buffer + 1000, 1024, buffer / 1024 + 10, buffer / 1024 + 10,
       true},
      // Larger than the buffer: written at once, and failing at once, so
      // nothing is left to fail later.
      {"large writes", 1000, buffer + 1, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leaf = std::string(c.name) + ".out";
    HANDLE file = Open(leaf, GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      for (std::size_t k = 0; k < c.blocks; ++k) {
        platform_.SetLastError(0);
        const bool written = Write(file, Pattern(c.block, static_cast<unsigned>(k)));
        EXPECT_EQ(written, k < c.first_failed) << "write " << k;
        if (!written) {
          EXPECT_EQ(platform_.GetLastError(), ERROR_DISK_FULL) << "write " << k;
        }
      }
      if (!c.gathered) {
        EXPECT_TRUE(platform_.CloseHandle(file));
        continue;
      }
      if (c.first_failed < c.blocks) {
        EXPECT_EQ(platform_.SetFilePointer(file, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(platform_.GetLastError(), ERROR_DISK_FULL);
        EXPECT_FALSE(platform_.SetEndOfFile(file));
        EXPECT_EQ(platform_.GetLastError(), ERROR_DISK_FULL);
      }
      platform_.SetLastError(0);
      EXPECT_FALSE(platform_.CloseHandle(file));
      EXPECT_EQ(platform_.GetLastError(), ERROR_DISK_FULL);
    }
    // The handle is gone all the same, and the file holds what fitted.
    EXPECT_FALSE(platform_.CloseHandle(file));
    EXPECT_EQ(fs::file_size(dir_ / leaf), c.limit);
  }
}

TEST_F(BufferedFiles, ReadsDeliverTheFileInAnyPieces) {
  const std::string bytes = Pattern(3 * posix::Files::kBufferSize + 1234, 5);
  Put(dir_ / "in.txt", bytes);
  HANDLE file = Open("in.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const DWORD sizes[] = {1, 1024, 7, static_cast<DWORD>(posix::Files::kBufferSize) + 3, 5000};
  std::string read;
  for (std::size_t k = 0; read.size() < bytes.size(); ++k) {
    const DWORD count = sizes[k % std::size(sizes)];
    const std::string piece = Read(file, count);
    // A disk file delivers less than asked only at its end.
    if (piece.size() < count) {
      EXPECT_EQ(read.size() + piece.size(), bytes.size());
    }
    ASSERT_FALSE(piece.empty());
    read += piece;
  }
  EXPECT_TRUE(read == bytes);
  EXPECT_EQ(Read(file, 1024), "");

  // A file that grows after its end was read gives the new bytes.
  std::ofstream(dir_ / "in.txt", std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(Read(file, 1024), "more");
  EXPECT_TRUE(platform_.CloseHandle(file));
}

// A small file is read ahead in a piece of its own size; one that grows
// beyond it meanwhile is read on in full pieces, every byte in its place.
TEST_F(BufferedFiles, ASmallFileThatGrowsWhileItIsReadIsReadWhole) {
  const std::string start = Pattern(100, 1);
  const std::string more = Pattern(2 * posix::Files::kBufferSize + 77, 2);
  Put(dir_ / "in.txt", start);
  HANDLE file = Open("in.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string read = Read(file, 10);
  std::ofstream(dir_ / "in.txt", std::ios::binary | std::ios::app) << more;
  for (std::string piece = Read(file, 3000); !piece.empty(); piece = Read(file, 3000)) {
    read += piece;
  }
  EXPECT_TRUE(read == start + more) << read.size() << " bytes";
  EXPECT_TRUE(platform_.CloseHandle(file));
}

// Bytes read ahead belong to the file, not to the handle's position: a
// write, a cut or a read after a write lands where the caller stands.
TEST_F(BufferedFiles, ReadingAndWritingOneHandleKeepItsPosition) {
  const std::string bytes = Pattern(posix::Files::kBufferSize + 5000, 9);
  struct Case {
    const char* name;
    std::function<void(BufferedFiles&, HANDLE)> steps;
    std::function<std::string(const std::string&)> expected;
  } cases[] = {
      {"write after a read",
       [](BufferedFiles& t, HANDLE h) {
         t.Read(h, 1000);
         EXPECT_TRUE(t.Write(h, "XYZ"));
       },
       [](const std::string& b) { return b.substr(0, 1000) + "XYZ" + b.substr(1003); }},
      {"cut after a read",
       [](BufferedFiles& t, HANDLE h) {
         t.Read(h, 1000);
         EXPECT_TRUE(t.platform_.SetEndOfFile(h));
       },
       [](const std::string& b) { return b.substr(0, 1000); }},
      {"read after a write",
       [&bytes](BufferedFiles& t, HANDLE h) {
         EXPECT_TRUE(t.Write(h, "hello"));
         EXPECT_TRUE(t.Read(h, 5) == bytes.substr(5, 5));
         EXPECT_TRUE(t.Write(h, "!"));
       },
       [](const std::string& b) { return "hello" + b.substr(5, 5) + "!" + b.substr(11); }},
      {"read after a full buffer, written",
       [&bytes](BufferedFiles& t, HANDLE h) {
         for (std::size_t k = 0; k < posix::Files::kBufferSize / 1024; ++k) {
           EXPECT_TRUE(t.Write(h, std::string(1024, 'X')));
         }
         EXPECT_TRUE(t.Read(h, 5) == bytes.substr(posix::Files::kBufferSize, 5));
       },
       [](const std::string& b) {
         return std::string(posix::Files::kBufferSize, 'X') + b.substr(posix::Files::kBufferSize);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(dir_ / "both.txt", bytes);
    HANDLE file = Open("both.txt", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    c.steps(*this, file);
    EXPECT_TRUE(platform_.CloseHandle(file));
    EXPECT_TRUE(Contents(dir_ / "both.txt") == c.expected(bytes));
  }
}

// What is written to a pipe is there for its reader at once.
TEST_F(BufferedFiles, APipeIsWrittenStraightThrough) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  EXPECT_TRUE(Write(ends[1], "now"));
  char got[8];
  EXPECT_EQ(read(ends[0], got, sizeof got), 3);
  EXPECT_TRUE(platform_.CloseHandle(ends[1]));
  close(ends[0]);
}

// A long run of writes has space set aside ahead of it, in pieces larger
// than the buffer; whatever lies beyond the written end when the file is
// closed is given back, and the bytes are exactly those written.
TEST_F(BufferedFiles, SpaceSetAsideAheadOfLongWritesIsGivenBackAtClose) {
  HANDLE file = Open("long.out", GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string expected;
  for (unsigned k = 0; k < 3 * posix::Files::kBufferSize / 2048 + 7; ++k) {
    const std::string piece = Pattern(2048, k);
    ASSERT_TRUE(Write(file, piece));
    expected += piece;
  }
  struct stat info;
  ASSERT_EQ(stat((dir_ / "long.out").c_str(), &info), 0);
  const off_t written_so_far = info.st_size;
  if (static_cast<off_t>(info.st_blocks) * 512 < posix::Files::kReservePiece) {
    GTEST_SKIP() << "this file system sets no space aside";
  }
  EXPECT_LT(written_so_far, static_cast<off_t>(expected.size()));
  ASSERT_TRUE(platform_.CloseHandle(file));
  ASSERT_EQ(stat((dir_ / "long.out").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(expected.size()));
  EXPECT_LT(static_cast<off_t>(info.st_blocks) * 512, info.st_size + 1024 * 1024);
  EXPECT_TRUE(Contents(dir_ / "long.out") == expected);
}

// The whole conversion on the real platform: a gathered write that fails,
// during the loop or only when the output is closed, fails the conversion.
TEST_F(BufferedFiles, AConversionWhoseWriteFailsLaterFails) {
  const char* saved = std::getenv("WEXLOR_CODEPAGE");
  const std::optional<std::string> saved_code_page =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  setenv("WEXLOR_CODEPAGE", "1252", 1);
  char program[] = "wexlor";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(platform_.Initialise(1, argv), "");
  System system(platform_);
  struct Case {
    const char* name;
    std::size_t input;
    std::size_t limit;
  } cases[] = {
      {"seen by a later write", 3 * posix::Files::kBufferSize, posix::Files::kBufferSize + 10},
      {"seen when the output is closed", 20000, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = (dir_ / "in.txt").string();
    const std::string out = (dir_ / "out.txt").string();
    Put(in, std::string(c.input, 'a'));
    fs::remove(out);
    ConversionOutcome outcome;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      outcome = ConvertFile(system, in, out, true);
    }
    EXPECT_EQ(outcome, ConversionOutcome::OutputFailed);
    // The incomplete output was a replacement file; it is discarded.
    EXPECT_FALSE(fs::exists(out));
  }
  // Without the limit the same conversion is complete.
  fs::remove(dir_ / "out.txt");
  EXPECT_EQ(ConvertFile(system, (dir_ / "in.txt").string(), (dir_ / "out.txt").string(), true),
            ConversionOutcome::Complete);
  EXPECT_EQ(fs::file_size(dir_ / "out.txt"), 2 + 2 * 20000u);
  if (saved_code_page) {
    setenv("WEXLOR_CODEPAGE", saved_code_page->c_str(), 1);
  } else {
    unsetenv("WEXLOR_CODEPAGE");
  }
}

// The output's count is what reached the file when a write fails: less
// than the writes took when the limit falls among earlier blocks, more when
// the write that fills the buffer got part of its own block in.
TEST_F(BufferedFiles, TheOutputCountIsWhatReachedTheFile) {
  char program[] = "wexlor";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(platform_.Initialise(1, argv), "");
  System system(platform_);
  const std::u16string block(1024, u'a');  // 2048 bytes, 128 to a buffer
  for (const std::size_t limit : {std::size_t{100000}, posix::Files::kBufferSize - 1000}) {
    SCOPED_TRACE(limit);
    const std::string out = (dir_ / "out.txt").string();
    fs::remove(out);
    FileChannels files(system);
    files.FileOpen(2, out, FileAccess::Write);
    ASSERT_TRUE(files.IsOpen(2));
    ASSERT_TRUE(files.Channel(2)->replacement);
    {
      FileSizeLimit limited(limit);
      ASSERT_TRUE(limited.set());
      for (int k = 0; k < 128; ++k) EXPECT_EQ(files.FileWrite(2, block), k < 127) << k;
      files.FileSettle(2);
    }
    EXPECT_TRUE(files.Channel(2)->failed);
    EXPECT_EQ(files.FilePosition(2), limit + 1);
    EXPECT_FALSE(files.FileClose(2, false));
  }
}

}  // namespace
