// The posix file calls on real files in a folder of their own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/posix/base/last_error.h"
#include "platform/posix/files/files.h"
#include "platform/posix/posix_platform.h"

namespace {

using namespace win;
namespace fs = std::filesystem;

// Drives the posix platform's file calls on real files and checks each result from outside the
// platform, with plain streams, std::filesystem, fcntl and lseek. The fixture gives each test an
// empty folder and a fresh platform object; tests put files there, act through CreateFileW and the
// handle calls, then read back contents and last errors. Handles are plain file descriptors
// throughout, so tests cast them to int and pass raw pipe and socket ends in as handles. Cases
// that need another user or another session run in a forked child that reports through its exit
// status. The last tests check name encoding and the mapping of errno values without opening a
// file.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A file that cannot be opened reads as an empty string, so an empty result alone does not tell an
// empty file from an absent one.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates a file already there. The stream is a temporary that dies at the end of the statement,
// so the bytes are flushed and the file closed before the caller goes on to open it.
void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// googletest builds a new fixture for each test, so neither the folder, nor the last error, nor an
// open handle's state is carried from one test to the next.
class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wexlor-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer and
    // the pattern must end in them. The folder starts with access for its owner alone.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The overloads that take an error code do not throw on a file system error, so a failed
    // clean-up cannot hide the result of the test.
    std::error_code ignored;
    // Tests may change the folder's mode. The owner's rights are added back first, since removing
    // entries needs write and search permission on the folder that holds them.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Wide turns each byte into one UTF-16 unit, which is right for ASCII only; the path of the
  // temporary folder has to be ASCII as well as the leaf.
  std::u16string Name(const std::string& leaf) const { return Wide((dir_ / leaf).string()); }
  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  HANDLE Open(const std::string& leaf, DWORD access, DWORD disposition,
              SECURITY_ATTRIBUTES* security = nullptr) {
    return platform_.CreateFileW(Name(leaf).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 security, disposition, FILE_ATTRIBUTE_NORMAL, 0);
  }

  fs::path dir_;
  posix::PosixPlatform platform_;
};

TEST_F(PosixFiles, CreatesWritesAndReadsBackAFile) {
  // A stale code is planted so that ERROR_SUCCESS below can only come from the open itself:
  // creating a file with OPEN_ALWAYS has to clear the last error, not just leave it.
  platform_.SetLastError(99);
  HANDLE file = Open("new.txt", GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform_.GetLastError(), ERROR_SUCCESS);  // created, nothing left behind
  DWORD done = 0;
  EXPECT_TRUE(platform_.WriteFile(file, "hello", 5, &done, nullptr));
  EXPECT_EQ(done, 5u);
  EXPECT_TRUE(platform_.CloseHandle(file));
  EXPECT_EQ(Contents(dir_ / "new.txt"), "hello");

  file = Open("new.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16];
  EXPECT_TRUE(platform_.ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "hello");
  // The five bytes are used up, so this read starts at the end of the file: it returns true with a
  // count of 0, which is how a caller recognises the end.
  EXPECT_TRUE(platform_.ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // the end of a file is no failure
  EXPECT_TRUE(platform_.CloseHandle(file));
}

TEST_F(PosixFiles, DispositionsKeepAnExistingFile) {
  Put(dir_ / "old.txt", "old contents");
  HANDLE file = Open("old.txt", GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The open succeeded, yet the last error is set: this is how OPEN_ALWAYS tells an old file from
  // a new one. It has to be read before another call can change it.
  EXPECT_EQ(platform_.GetLastError(), ERROR_ALREADY_EXISTS);
  DWORD done;
  platform_.WriteFile(file, "NEW", 3, &done, nullptr);
  platform_.CloseHandle(file);
  // OPEN_ALWAYS neither truncates nor appends: writing starts at offset 0, so the three bytes
  // replace "old" and " contents" stays.
  EXPECT_EQ(Contents(dir_ / "old.txt"), "NEW contents");

  EXPECT_EQ(Open("absent.txt", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(fs::exists(dir_ / "absent.txt"));  // reading never creates
}

TEST_F(PosixFiles, FailedOpensGiveTheMatchingError) {
  Put(dir_ / "plain.txt", "x");
  Put(dir_ / "locked.txt", "x");
  fs::permissions(dir_ / "locked.txt", fs::perms::owner_read);
  fs::create_directory(dir_ / "folder");
  // 5000 units is beyond both the 255 bytes Linux file systems commonly allow for one name and the
  // 4096 of a whole path.
  const std::u16string long_leaf(5000, u'n');
  // Each row is one open that must fail, with the last error it must leave. The rows for a missing
  // folder and for a file used as a folder share ERROR_PATH_NOT_FOUND, while a missing last part
  // gives ERROR_FILE_NOT_FOUND.
  struct Case {
    std::u16string name;
    DWORD access;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {Name("absent.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {Name("no-folder/out.txt"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {Name("plain.txt/out.txt"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {Name("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {Name("folder"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      // Read-only for its owner: not written, even by root.
      {Name("locked.txt"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
      {Name("") + u"/\xD800.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_INVALID_NAME},
      {Name("") + u"/" + long_leaf, GENERIC_WRITE, OPEN_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
      {Name("plain.txt"), GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // The trace is cut at 80 units, which keeps the 5000-unit name from flooding a failure
    // message.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.begin() + std::min<std::size_t>(c.name.size(), 80)));
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    platform_.SetLastError(0);
    HANDLE file = platform_.CreateFileW(c.name.c_str(), c.access, 3, nullptr, c.disposition,
                                        FILE_ATTRIBUTE_NORMAL, 0);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform_.GetLastError(), c.error);
  }
  // The refused open must not have touched the file on its way to failing.
  EXPECT_EQ(Contents(dir_ / "locked.txt"), "x");
}

// Where the tests run as root, the check runs in a child that has given
// up root, since root passes every permission check.
TEST_F(PosixFiles, APermissionRefusalIsAccessDenied) {
  Put(dir_ / "secret.txt", "x");
  fs::permissions(dir_ / "secret.txt", fs::perms::none);
  // The child may run as another user, who needs to get through the folder to reach the file.
  // Without these rights the folder would refuse first, and the test would pass without the file's
  // own mode being tried.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    HANDLE file = Open("secret.txt", GENERIC_READ, OPEN_EXISTING);
    // The child reports the last error as its exit status, which holds only 8 bits; the expected
    // code fits. 100 means root could not be given up and 101 that the open succeeded. _exit
    // leaves without running the parent's test clean-up in the child, which would delete the
    // folder.
    _exit(file == INVALID_HANDLE_VALUE ? static_cast<int>(platform_.GetLastError()) : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has a meaning only when the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST_F(PosixFiles, HandlesAreInheritableOnlyWhenAsked) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE kept = Open("a.txt", GENERIC_WRITE, OPEN_ALWAYS, &inheritable);
  HANDLE private_one = Open("b.txt", GENERIC_WRITE, OPEN_ALWAYS, nullptr);
  ASSERT_NE(kept, INVALID_HANDLE_VALUE);
  ASSERT_NE(private_one, INVALID_HANDLE_VALUE);
  // Inheritance is the close-on-exec flag of the descriptor: clear when the caller asked for an
  // inheritable handle, set when no attributes were given.
  EXPECT_EQ(fcntl(static_cast<int>(kept), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(static_cast<int>(private_one), F_GETFD) & FD_CLOEXEC, 0);
  platform_.CloseHandle(kept);
  platform_.CloseHandle(private_one);
}

TEST_F(PosixFiles, FileTypesAndSeeking) {
  Put(dir_ / "data.txt", "0123456789");
  HANDLE disk = Open("data.txt", GENERIC_READ, OPEN_EXISTING);
  HANDLE null_device = platform_.CreateFileW(u"/dev/null", GENERIC_WRITE, 3, nullptr, OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, 0);
  int pipe_ends[2];
  int sockets[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

  EXPECT_EQ(platform_.GetFileType(disk), FILE_TYPE_DISK);
  EXPECT_EQ(platform_.GetFileType(null_device), FILE_TYPE_CHAR);
  // The pipe and socket ends were not opened by the platform, so the type has to be found from the
  // descriptor itself. Sockets count as pipes.
  EXPECT_EQ(platform_.GetFileType(pipe_ends[0]), FILE_TYPE_PIPE);
  EXPECT_EQ(platform_.GetFileType(sockets[0]), FILE_TYPE_PIPE);

  // A successful move leaves the last error alone.
  platform_.SetLastError(1234);
  EXPECT_EQ(platform_.SetFilePointer(disk, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_EQ(platform_.GetLastError(), 1234u);
  char buffer[4];
  DWORD done = 0;
  platform_.ReadFile(disk, buffer, 3, &done, nullptr);
  // Three bytes from offset 4 of "0123456789" are "456", so the read starts where the move ended.
  EXPECT_EQ(std::string(buffer, done), "456");

  // The high part makes offsets past 4 GiB.
  LONG high = 1;
  // The offset is high * 2^32 + low, here 4294967303. The file has only ten bytes, but a position
  // past the end is allowed. The high part is also an output and receives the upper half of the
  // new position.
  EXPECT_EQ(platform_.SetFilePointer(disk, 7, &high, FILE_BEGIN), 7u);
  EXPECT_EQ(high, 1);
  // lseek by 0 asks the kernel where the descriptor really stands, so a position kept only inside
  // the platform would not pass.
  EXPECT_EQ(lseek(static_cast<int>(disk), 0, SEEK_CUR), (off_t{1} << 32) + 7);

  // Back to the start: after a move, and after a read from a file just
  // opened, both of which left it elsewhere.
  EXPECT_EQ(platform_.SetFilePointer(disk, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_EQ(lseek(static_cast<int>(disk), 0, SEEK_CUR), 0);
  // The first round leaves offset 0 by a move to 5, the second by reading three bytes. After the
  // move back both must read "012"; leftovers of the earlier read would show as other digits.
  for (bool moved : {true, false}) {
    HANDLE again = Open("data.txt", GENERIC_READ, OPEN_EXISTING);
    if (moved) {
      EXPECT_EQ(platform_.SetFilePointer(again, 5, nullptr, FILE_BEGIN), 5u);
    } else {
      platform_.ReadFile(again, buffer, 3, &done, nullptr);
    }
    EXPECT_EQ(platform_.SetFilePointer(again, 0, nullptr, FILE_BEGIN), 0u);
    platform_.ReadFile(again, buffer, 3, &done, nullptr);
    EXPECT_EQ(std::string(buffer, done), "012");
    platform_.CloseHandle(again);
  }

  // A distance of 0 still fails on a pipe or socket, so callers can use it to probe whether a
  // handle can seek. With no high part given, -1 is taken as a signed distance, not as an offset
  // near 4 GiB.
  struct Case {
    HANDLE handle;
    LONG distance;
    DWORD error;
  } failures[] = {
      {pipe_ends[0], 0, ERROR_SEEK_ON_DEVICE},
      {sockets[0], 0, ERROR_SEEK_ON_DEVICE},
      {disk, -1, ERROR_NEGATIVE_SEEK},
      {INVALID_HANDLE_VALUE, 0, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : failures) {
    platform_.SetLastError(0);
    EXPECT_EQ(platform_.SetFilePointer(c.handle, c.distance, nullptr, FILE_BEGIN),
              INVALID_SET_FILE_POINTER);
    EXPECT_EQ(platform_.GetLastError(), c.error);
  }
  // Linux lets /dev/null seek and answers 0, so a character device is not refused just for its
  // type.
  EXPECT_EQ(platform_.SetFilePointer(null_device, 0, nullptr, FILE_BEGIN), 0u);
  // A FIFO opened by its name cannot seek either, not even to where it is.
  // Its open waits for a writer, as a shell's does: opened at once, its
  // first read would find the end before the writer came.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::thread writer([path = dir_ / "fifo"] {
    // The delay gives the main thread time to reach its open first, so that the open really has to
    // wait for the writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "x", 1), 1);
      close(fd);
    }
  });
  HANDLE fifo = Open("fifo", GENERIC_READ, OPEN_EXISTING);
  EXPECT_EQ(platform_.GetFileType(fifo), FILE_TYPE_PIPE);
  EXPECT_EQ(platform_.SetFilePointer(fifo, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(platform_.GetLastError(), ERROR_SEEK_ON_DEVICE);
  char got[4] = {};
  DWORD from_fifo = 0;
  EXPECT_TRUE(platform_.ReadFile(fifo, got, sizeof got, &from_fifo, nullptr));
  EXPECT_EQ(std::string(got, from_fifo), "x");
  writer.join();
  platform_.CloseHandle(fifo);

  platform_.CloseHandle(disk);
  platform_.CloseHandle(null_device);
  // These descriptors came from pipe and socketpair, not from the platform, so they are closed
  // directly.
  for (int fd : {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1]}) close(fd);
}

TEST_F(PosixFiles, ReadsFillTheBlockFromDiskButNotFromAPipe) {
  Put(dir_ / "big.txt", std::string(3000, 'a'));
  HANDLE file = Open("big.txt", GENERIC_READ, OPEN_EXISTING);
  std::string buffer(1024, '\0');
  DWORD done = 0;
  // 3000 bytes in blocks of 1024 give 1024, 1024 and 952, then 0 at the end. Only the last block
  // with data may be short.
  for (DWORD expected : {1024u, 1024u, 952u, 0u}) {
    EXPECT_TRUE(platform_.ReadFile(file, buffer.data(), 1024, &done, nullptr));
    EXPECT_EQ(done, expected);
  }
  platform_.CloseHandle(file);

  // A pipe gives what is there; waiting for a full block would hang here.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "ten bytes!", 10), 10);
  // The writing end is still open, so no end of file would release a read that insisted on all
  // 1024 bytes.
  EXPECT_TRUE(platform_.ReadFile(ends[0], buffer.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 10u);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PosixFiles, WriteFailures) {
  // /dev/full is a Linux device that opens normally but answers each write with "no space left".
  HANDLE full = platform_.CreateFileW(u"/dev/full", GENERIC_WRITE, 3, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  // Starts at a value that is neither 0 nor the 3 requested, which shows that the failing write
  // sets the count itself.
  DWORD done = 7;
  EXPECT_FALSE(platform_.WriteFile(full, "abc", 3, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(platform_.GetLastError(), ERROR_DISK_FULL);
  platform_.CloseHandle(full);

  Put(dir_ / "r.txt", "abc");
  HANDLE reading = Open("r.txt", GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(platform_.WriteFile(reading, "x", 1, &done, nullptr));
  EXPECT_EQ(platform_.GetLastError(), ERROR_ACCESS_DENIED);
  // Cutting a file needs write access just as writing does, and the refusal gives the same code.
  EXPECT_FALSE(platform_.SetEndOfFile(reading));
  EXPECT_EQ(platform_.GetLastError(), ERROR_ACCESS_DENIED);
  platform_.CloseHandle(reading);
  EXPECT_EQ(Contents(dir_ / "r.txt"), "abc");
}

TEST_F(PosixFiles, SetEndOfFileCutsAtThePosition) {
  Put(dir_ / "long.txt", std::string(100, 'z'));
  HANDLE file = Open("long.txt", GENERIC_WRITE, OPEN_ALWAYS);
  DWORD done;
  platform_.WriteFile(file, "0123456789", 10, &done, nullptr);
  // After ten bytes are written the position is 10, so the file shrinks from 100 bytes to 10.
  // Without this call the other 90 would still follow.
  EXPECT_TRUE(platform_.SetEndOfFile(file));
  platform_.CloseHandle(file);
  EXPECT_EQ(Contents(dir_ / "long.txt"), "0123456789");
}

TEST_F(PosixFiles, FileInformationTellsLinksApart) {
  Put(dir_ / "one.txt", "12345");
  fs::create_hard_link(dir_ / "one.txt", dir_ / "link.txt");
  Put(dir_ / "other.txt", "12345");
  BY_HANDLE_FILE_INFORMATION info[3]{};
  const char* leaves[] = {"one.txt", "link.txt", "other.txt"};
  for (int i = 0; i < 3; ++i) {
    // Each handle is closed before the next file is opened, so equal indexes below come from the
    // file and not from a shared open handle.
    HANDLE file = Open(leaves[i], 0, OPEN_EXISTING);  // no access: only looked at
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << leaves[i];
    EXPECT_TRUE(platform_.GetFileInformationByHandle(file, &info[i]));
    platform_.CloseHandle(file);
  }
  EXPECT_EQ(info[0].dwVolumeSerialNumber, info[1].dwVolumeSerialNumber);
  EXPECT_EQ(info[0].nFileIndexLow, info[1].nFileIndexLow);
  EXPECT_EQ(info[0].nFileIndexHigh, info[1].nFileIndexHigh);
  // Same size and contents, but a file of its own: identity comes from the volume and index, not
  // from what the file holds.
  EXPECT_NE(info[0].nFileIndexLow, info[2].nFileIndexLow);
  // one.txt and link.txt are two names of one file, hence two links.
  EXPECT_EQ(info[0].nNumberOfLinks, 2u);
  EXPECT_EQ(info[2].nNumberOfLinks, 1u);
  EXPECT_EQ(info[0].nFileSizeLow, 5u);
  EXPECT_EQ(info[0].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PosixFiles, FindFirstFileReportsAttributesOfTheExactName) {
  Put(dir_ / "plain.txt", "x");
  Put(dir_ / "frozen.txt", "x");
  // No write permission is left for anyone, which is reported as FILE_ATTRIBUTE_READONLY.
  fs::permissions(dir_ / "frozen.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(dir_ / "folder");
  // A star is an ordinary character in a Linux name. Taken as a pattern, "a*" would match this
  // file, so its row below fails if matching ever creeps in.
  Put(dir_ / "a*b", "x");
  // The last field holds the expected attributes when the name is found and the expected last
  // error when it is not.
  struct Case {
    std::string leaf;
    bool found;
    DWORD attributes_or_error;
  } cases[] = {
      {"plain.txt", true, FILE_ATTRIBUTE_NORMAL},
      {"frozen.txt", true, FILE_ATTRIBUTE_READONLY},
      {"folder", true, FILE_ATTRIBUTE_DIRECTORY},
      {"a*b", true, FILE_ATTRIBUTE_NORMAL},
      {"a*", false, ERROR_FILE_NOT_FOUND},  // no pattern matching
      {"absent.txt", false, ERROR_FILE_NOT_FOUND},
      {"no-folder/x.txt", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    WIN32_FIND_DATAW found{};
    HANDLE search = platform_.FindFirstFileW(Name(c.leaf).c_str(), &found);
    if (!c.found) {
      EXPECT_EQ(search, INVALID_HANDLE_VALUE);
      EXPECT_EQ(platform_.GetLastError(), c.attributes_or_error);
      continue;
    }
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(found.dwFileAttributes, c.attributes_or_error);
    EXPECT_TRUE(platform_.FindClose(search));
    // The first close ended the search, so the same handle is now invalid.
    EXPECT_FALSE(platform_.FindClose(search));
    EXPECT_EQ(platform_.GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(PosixFiles, ClosingTwiceFails) {
  HANDLE file = Open("c.txt", GENERIC_WRITE, OPEN_ALWAYS);
  EXPECT_TRUE(platform_.CloseHandle(file));
  // Nothing is opened between the two closes: descriptor numbers are reused, and a new file could
  // take this one's number and be closed in its place.
  EXPECT_FALSE(platform_.CloseHandle(file));
  EXPECT_EQ(platform_.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(platform_.CloseHandle(INVALID_HANDLE_VALUE));
}

// "CONIN$" is the controlling terminal. A child in a session of its own
// has none at first, then gets a pseudo-terminal as its controlling one.
TEST(PosixConsoleInput, IsTheControllingTerminal) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Each step that can go wrong has its own exit code from 10 to 18, so the status the parent
  // compares with 0 names the step that failed.
  if (child == 0) {
    posix::PosixPlatform platform;
    // setsid fails for the leader of a process group; a freshly forked child is not one.
    if (setsid() < 0) _exit(10);
    HANDLE none = platform.CreateFileW(u"CONIN$", GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, 0);
    if (none != INVALID_HANDLE_VALUE) _exit(11);
    // O_NOCTTY keeps the master side from becoming the controlling terminal. The other side can be
    // opened only after grantpt and unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(12);
    int slave = open(ptsname(master), O_RDWR);  // the first terminal a session leader opens
    if (slave < 0) _exit(13);
    // The session keeps its controlling terminal after this descriptor is closed, so the next open
    // has to find it by way of the session.
    close(slave);
    // Spelled in lower case here: the name is matched without regard to case.
    HANDLE input = platform.CreateFileW(u"conin$", GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, 0);
    if (input == INVALID_HANDLE_VALUE || !isatty(static_cast<int>(input))) _exit(14);
    if (platform.GetFileType(input) != FILE_TYPE_CHAR) _exit(15);
    // The terminal cannot seek, so it is never opened as a file channel.
    if (platform.SetFilePointer(input, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) _exit(16);
    if (!platform.CloseHandle(input)) _exit(17);
    // The descriptor itself must be gone, not just forgotten by the platform.
    if (fcntl(static_cast<int>(input), F_GETFD) != -1) _exit(18);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixNameEncoding, NamesReachTheFileSystemInItsCharacterSet) {
  posix::TtyInput tty;
  posix::Files latin1(tty, "ISO-8859-1");
  EXPECT_EQ(latin1.EncodeName(u"caf\u00E9.txt"), std::optional<std::string>("caf\xE9.txt"));
  // Characters that the set lacks make the whole name fail; no substitute is put in, which could
  // lead to a different file.
  EXPECT_EQ(latin1.EncodeName(u"\u65E5\u672C.txt"), std::nullopt);
  posix::Files utf8(tty, "UTF-8");
  // U+00E9 is the single byte E9 in Latin-1 but the two bytes C3 A9 in UTF-8.
  EXPECT_EQ(utf8.EncodeName(u"caf\u00E9.txt"), std::optional<std::string>("caf\xC3\xA9.txt"));
  // In UTF-16 this is the pair D83D DE00, which must be joined into one code point and give four
  // bytes, not three for each half.
  EXPECT_EQ(utf8.EncodeName(u"\U0001F600"), std::optional<std::string>("\xF0\x9F\x98\x80"));
  // Half of a surrogate pair alone is no character, so the name is refused.
  EXPECT_EQ(utf8.EncodeName(u"a\xDC00"), std::nullopt);
}

// Codes 7, 9 and 10 end the program at once; no system error may turn into
// one of them, or into success.
TEST(PosixErrorFromErrno, NeverGivesSuccessOrAFatalCode) {
  // Starts at 1 because 0 means no error. The range also takes in numbers that no Linux error
  // uses, so the fallback for unknown values is held to the same rule.
  for (int error = 1; error < 200; ++error) {
    DWORD code = posix::ErrorFromErrno(error);
    EXPECT_NE(code, ERROR_SUCCESS) << error;
    EXPECT_NE(code, ERROR_ARENA_TRASHED) << error;
    EXPECT_NE(code, ERROR_INVALID_BLOCK) << error;
    EXPECT_NE(code, ERROR_BAD_ENVIRONMENT) << error;
  }
}

}  // namespace
