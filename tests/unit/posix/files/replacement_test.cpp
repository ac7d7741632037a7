// Replacement files: how a writing channel chooses between a replacement
// file, the file itself and a device (simulated platform), and the real
// platform's replacement files on real folders, up to the process ending
// under them.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "converter/file_channel.h"
#include "platform/posix/base/ending_signals.h"
#include "platform/posix/console/console_signals.h"
#include "platform/posix/files/replacement_files.h"
#include "platform/posix/posix_platform.h"
#include "platform/simulated/simulated_platform.h"

namespace {

using sim::SimulatedPlatform;

const std::string kWritten("a\0b\0", 4);  // u"ab" as the channel writes it

struct Channels {
  SimulatedPlatform sim{80, 25, "1252"};
  System system{sim};
  FileChannels files{system};

  std::string Bytes(const std::string& name) {
    sim::SimFile* file = sim.Find(name);
    return file == nullptr ? "<none>" : file->bytes;
  }
};

TEST(ReplacementChannel, WhatTheNameHoldsDecidesHowItIsWritten) {
  struct Case {
    const char* name;
    std::function<void(SimulatedPlatform&)> prepare;
    const char* target;
    bool open;
    bool replacement;
    std::string before_close;  // what the name holds while the channel is open
    std::string after_close;
  } cases[] = {
      {"a new file", [](SimulatedPlatform&) {}, "out.txt", true, true, "<none>", kWritten},
      {"an existing file", [](SimulatedPlatform& s) { s.AddFile("out.txt", "old"); }, "out.txt",
       true, true, "old", kWritten},
      {"a new file in a folder", [](SimulatedPlatform& s) { s.AddDirectory("dir"); },
       "dir/out.txt", true, true, "<none>", kWritten},
      {"a read-only file", [](SimulatedPlatform& s) { s.AddFile("out.txt", "old").read_only = true; },
       "out.txt", false, false, "old", "old"},
      {"a folder", [](SimulatedPlatform& s) { s.AddDirectory("out.txt"); }, "out.txt", false,
       false, "", ""},
      {"a folder that is not there", [](SimulatedPlatform&) {}, "none/out.txt", false, false,
       "<none>", "<none>"},
      {"a file held by another program", [](SimulatedPlatform& s) {
         s.AddFile("out.txt", "old").locked = true;
       }, "out.txt", false, false, "old", "old"},
      // A device is written as it is and keeps nothing.
      {"a device", [](SimulatedPlatform& s) { s.AddDevice("out.txt"); }, "out.txt", true, false,
       "", ""},
      // The folder takes no new file, the file itself can be written.
      {"a folder without room for a new name",
       [](SimulatedPlatform& s) {
         s.AddFile("out.txt", "old and long");
         s.FailCall("CreateReplacementFile", win::ERROR_ACCESS_DENIED);
       },
       "out.txt", true, false, std::string("a\0b\0", 4) + "and long", kWritten},
      {"no room on the disk for a replacement file",
       [](SimulatedPlatform& s) {
         s.AddFile("out.txt", "old");
         s.FailCall("CreateReplacementFile", win::ERROR_DISK_FULL);
       },
       "out.txt", false, false, "old", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels run;
    c.prepare(run.sim);
    const std::size_t names = run.sim.files.size();
    run.files.FileOpen(2, c.target, FileAccess::Write);
    ASSERT_EQ(run.files.IsOpen(2), c.open);
    if (c.open) {
      EXPECT_EQ(run.files.Channel(2)->replacement, c.replacement);
      EXPECT_TRUE(run.files.FileWrite(2, u"ab"));
    }
    EXPECT_EQ(run.Bytes(c.target), c.before_close);
    EXPECT_TRUE(run.files.FileClose(2));
    EXPECT_EQ(run.Bytes(c.target), c.after_close);
    EXPECT_TRUE(run.sim.replacements.empty());
    EXPECT_EQ(run.sim.open_handles(), 0);
    EXPECT_EQ(run.sim.files.size(), names + (c.after_close != "<none>" && c.before_close == "<none>"));
  }
}

TEST(ReplacementChannel, AnIncompleteOutputIsDiscarded) {
  struct Case {
    const char* name;
    const char* call;  // fails once after `skip` calls; null: none
    int skip;
    bool complete;     // what the conversion tells the close
    bool closed;       // what the close says
  } cases[] = {
      {"a failed write", "WriteFile", 1, true, true},
      {"a conversion that ended early", nullptr, 0, false, true},
      {"a failed commit", "CommitReplacementFile", 0, true, false},
      // The first two closes are the looks at the name, the third the look
      // at the file to be replaced.
      {"a failed close of a discarded file", "CloseHandle", 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels run;
    run.sim.AddFile("out.txt", "old");
    if (c.call != nullptr) run.sim.FailCall(c.call, win::ERROR_WRITE_FAULT, c.skip, 1);
    run.files.FileOpen(2, "out.txt", FileAccess::Write);
    ASSERT_TRUE(run.files.IsOpen(2));
    run.files.FileWrite(2, u"a");
    run.files.FileWrite(2, u"b");
    EXPECT_EQ(run.files.FileClose(2, c.complete), c.closed);
    EXPECT_EQ(run.Bytes("out.txt"), "old");
    EXPECT_TRUE(run.sim.replacements.empty());
    EXPECT_EQ(run.sim.files.size(), 1u);
    EXPECT_EQ(run.sim.transcript.back(), "discard out.txt");
  }
}

// The real platform's replacement files in a folder of their own.
class ReplacementOnLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wexlor-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    char program[] = "wexlor";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(platform_.Initialise(1, argv), "");
  }
  void TearDown() override {
    platform_.replacements().UseNamedReplacementFiles(false);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }
  std::u16string Wide(const std::string& leaf) const {
    const std::string path = Path(leaf);  // ASCII: a temporary folder's
    return std::u16string(path.begin(), path.end());
  }
  void Put(const std::string& leaf, const std::string& bytes) const {
    std::ofstream(dir_ / leaf, std::ios::binary) << bytes;
  }
  std::string Contents(const std::string& leaf) const {
    std::ifstream in(dir_ / leaf, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  bool Write(win::HANDLE file, const std::string& bytes) {
    win::DWORD done = 0;
    return platform_.WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &done,
                               nullptr) != 0 &&
           done == bytes.size();
  }
  // Runs `body` in a child process and gives its exit status, or 128 + the
  // signal that ended it.
  static int InChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::filesystem::path dir_;
  posix::PosixPlatform platform_;
};

TEST_F(ReplacementOnLinux, TheFileTakesTheDestinationsPlaceOnlyWhenCommitted) {
  for (bool named : {false, true}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "nameless") + (existing ? ", existing" : ", new"));
      platform_.replacements().UseNamedReplacementFiles(named);
      std::filesystem::remove(dir_ / "out.txt");
      if (existing) {
        Put("out.txt", "old");
        ASSERT_EQ(chmod(Path("out.txt").c_str(), 0640), 0);
      }
      const std::set<std::string> before = Names();
      win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
      ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
      ASSERT_TRUE(Write(file, "new"));
      EXPECT_EQ(Names().size(), before.size() + (named ? 1 : 0));
      EXPECT_EQ(Contents("out.txt"), existing ? "old" : "");
      ASSERT_TRUE(platform_.CommitReplacementFile(file, Wide("out.txt").c_str()));
      EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
      EXPECT_EQ(Contents("out.txt"), "new");
      struct stat info {};
      ASSERT_EQ(stat(Path("out.txt").c_str(), &info), 0);
      if (existing) {
        EXPECT_EQ(info.st_mode & 0777, 0640u) << "the old file's permissions";
      } else {
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
      }
      EXPECT_EQ(fcntl(static_cast<int>(file), F_GETFD), -1) << "the commit closed the file";
    }
  }
}

// A link as the destination: the file it names is replaced, in that file's
// folder, and the link stays. The commit goes where the link led when the
// file was made, also when the link has been changed since.
TEST_F(ReplacementOnLinux, ALinkLeadsToTheFileItNames) {
  for (bool named : {false, true}) {
    for (bool relinked : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "nameless") + (relinked ? ", relinked" : ""));
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_ / "keep");
      platform_.replacements().UseNamedReplacementFiles(named);
      Put("keep/target.txt", "kept");
      Put("other.txt", "other");
      ASSERT_EQ(symlink("keep/target.txt", Path("out.txt").c_str()), 0);
      win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
      ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
      ASSERT_TRUE(Write(file, "new"));
      if (relinked) {
        ASSERT_EQ(unlink(Path("out.txt").c_str()), 0);
        ASSERT_EQ(symlink("other.txt", Path("out.txt").c_str()), 0);
      }
      ASSERT_TRUE(platform_.CommitReplacementFile(file, Wide("out.txt").c_str()));
      platform_.replacements().UseNamedReplacementFiles(false);
      EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "out.txt"));
      EXPECT_EQ(Contents("keep/target.txt"), "new");
      EXPECT_EQ(Contents("other.txt"), "other");
      EXPECT_EQ(Names(), (std::set<std::string>{"keep", "other.txt", "out.txt"}));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "keep"),
                              std::filesystem::directory_iterator()),
                1);
    }
  }
}

TEST_F(ReplacementOnLinux, WhatIsNotCommittedLeavesNothing) {
  Put("out.txt", "old");
  // A nameless file is gone with its close.
  win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(file, "new"));
  EXPECT_TRUE(platform_.CloseHandle(file));
  EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
  // A named one goes with its close too.
  platform_.replacements().UseNamedReplacementFiles(true);
  file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_TRUE(platform_.CloseHandle(file));
  EXPECT_FALSE(platform_.replacements().ForgetReplacement(static_cast<int>(file)))
      << "the close forgot it";
  EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
  EXPECT_EQ(Contents("out.txt"), "old");
}

// A commit that cannot rename (a folder has taken the name meanwhile)
// fails, keeps what has the name and leaves no file of its own.
TEST_F(ReplacementOnLinux, AFailedCommitKeepsTheDestinationAndLeavesNothing) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "nameless");
    platform_.replacements().UseNamedReplacementFiles(named);
    std::filesystem::remove_all(dir_ / "out");
    win::HANDLE file = platform_.CreateReplacementFile(Wide("out").c_str());
    ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Write(file, "new"));
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "out"));
    Put("out/kept", "x");
    EXPECT_FALSE(platform_.CommitReplacementFile(file, Wide("out").c_str()));
    EXPECT_NE(platform_.GetLastError(), win::ERROR_SUCCESS);
    EXPECT_EQ(Names(), (std::set<std::string>{"out"}));
    EXPECT_EQ(Contents("out/kept"), "x");
    EXPECT_EQ(fcntl(static_cast<int>(file), F_GETFD), -1) << "the file was closed";
  }
}

// Whatever takes a name while the file meant for it is written is never
// replaced: a file, a link (to a file or to nothing) or a FIFO at a name that
// had nothing, and anything at all in place of the file that had the name.
// The commit fails, the new text goes, and nothing of the program's own
// stays.
TEST_F(ReplacementOnLinux, WhatTakesTheNameMeanwhileIsNeverReplaced) {
  struct Case {
    const char* name;
    bool existing;  // out.txt holds "old" when the file is made
    std::function<void()> appear;
    std::set<std::string> names;
  } cases[] = {
      {"a file at a new name", false, [this] { Put("out.txt", "other"); }, {"out.txt"}},
      {"a link to a file at a new name", false,
       [this] {
         Put("target.txt", "kept");
         ASSERT_EQ(symlink("target.txt", Path("out.txt").c_str()), 0);
       },
       {"out.txt", "target.txt"}},
      {"a link to nothing at a new name", false,
       [this] { ASSERT_EQ(symlink("nowhere.txt", Path("out.txt").c_str()), 0); }, {"out.txt"}},
      {"a FIFO at a new name", false,
       [this] { ASSERT_EQ(mkfifo(Path("out.txt").c_str(), 0600), 0); }, {"out.txt"}},
      {"another file in place of the old one", true,
       [this] {
         Put("other.txt", "other");
         ASSERT_EQ(rename(Path("other.txt").c_str(), Path("out.txt").c_str()), 0);
       },
       {"out.txt"}},
      {"a link in place of the old file", true,
       [this] {
         Put("target.txt", "kept");
         std::filesystem::remove(dir_ / "out.txt");
         ASSERT_EQ(symlink("target.txt", Path("out.txt").c_str()), 0);
       },
       {"out.txt", "target.txt"}},
      {"the old file removed", true, [this] { std::filesystem::remove(dir_ / "out.txt"); }, {}},
  };
  for (bool named : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(named ? "named, " : "nameless, ") + c.name);
      platform_.replacements().UseNamedReplacementFiles(named);
      for (const std::string& leaf : Names()) std::filesystem::remove(dir_ / leaf);
      if (c.existing) Put("out.txt", "old");
      win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
      ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
      ASSERT_TRUE(Write(file, "new"));
      c.appear();
      struct stat before {};
      const bool there = lstat(Path("out.txt").c_str(), &before) == 0;
      EXPECT_FALSE(platform_.CommitReplacementFile(file, Wide("out.txt").c_str()));
      EXPECT_EQ(Names(), c.names);
      struct stat after {};
      EXPECT_EQ(lstat(Path("out.txt").c_str(), &after) == 0, there);
      if (there) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
          EXPECT_NE(Contents("out.txt"), "new");
        }
      }
      if (c.names.count("target.txt") != 0) {
        EXPECT_EQ(Contents("target.txt"), "kept");
      }
    }
  }
  platform_.replacements().UseNamedReplacementFiles(false);
}

// Bytes still held back when the commit comes, and that the file system
// refuses then (here: beyond the limit on the size of a file), fail the
// commit before the file has the destination's name: the name keeps what
// it had, nothing at all when it was new.
TEST_F(ReplacementOnLinux, ACommitWhoseLastWriteFailsLeavesTheNameAsItWas) {
  for (bool named : {false, true}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "nameless") + (existing ? ", existing" : ", new"));
      for (const std::string& leaf : Names()) std::filesystem::remove(dir_ / leaf);
      if (existing) Put("out.txt", "old");
      const std::set<std::string> before = Names();
      const int status = InChild([&] {
        platform_.replacements().UseNamedReplacementFiles(named);
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
        // Held back whole: the file system sees none of it before the commit.
        if (file == win::INVALID_HANDLE_VALUE || !Write(file, std::string(3000, 'x'))) return 3;
        if (platform_.CommitReplacementFile(file, Wide("out.txt").c_str())) return 4;
        return platform_.GetLastError() == win::ERROR_DISK_FULL ? 0 : 5;
      });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Names(), before);
      if (existing) {
        EXPECT_EQ(Contents("out.txt"), "old");
      }
    }
  }
}

TEST_F(ReplacementOnLinux, NamesThatTakeNoReplacementFile) {
  struct Case {
    std::u16string name;
    win::DWORD error;
  } cases[] = {
      {u"/dev/null", win::ERROR_NOT_SUPPORTED},  // written as it is
      {Wide("none/out.txt"), win::ERROR_PATH_NOT_FOUND},
      {Wide("folder/"), win::ERROR_INVALID_NAME},
      {u"", win::ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_.CreateReplacementFile(c.name.c_str()), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform_.GetLastError(), c.error);
  }
  // A folder this process may not add to: the name itself may still be
  // writable, so the caller is told it is the folder.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir_ / "closed"));
  Put("closed/out.txt", "old");
  ASSERT_EQ(chmod(Path("closed/out.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("closed").c_str(), 0555), 0);
  const std::u16string closed = Wide("closed/out.txt");
  const int status = InChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      return 2;
    }
    if (platform_.CreateReplacementFile(closed.c_str()) != win::INVALID_HANDLE_VALUE) return 3;
    return platform_.GetLastError() == win::ERROR_ACCESS_DENIED ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Contents("closed/out.txt"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "closed"),
                          std::filesystem::directory_iterator()),
            1);
  chmod(Path("closed").c_str(), 0755);
}

// A signal ignored since start-up stays ignored, and the handlers are set
// once a process: the cases below that end a child by SIGTERM or SIGHUP
// need them at their default from the start, whatever the shell that ran
// the tests gave (nohup ignores SIGHUP).
[[maybe_unused]] const bool kEndingSignalsAtDefault = [] {
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  return true;
}();

// The process ending before the commit leaves no file behind: a nameless
// one whatever ends it, a named one on every way out but SIGKILL.
TEST_F(ReplacementOnLinux, AnEndedProcessLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool named;
    int end;  // the signal that ends the child; 0: ExitProcess
    int status;
  } cases[] = {
      {"nameless, SIGKILL", false, SIGKILL, 128 + SIGKILL},
      {"nameless, SIGTERM", false, SIGTERM, 128 + SIGTERM},
      {"named, SIGTERM", true, SIGTERM, 128 + SIGTERM},
      {"named, SIGHUP without a control routine", true, SIGHUP, 128 + SIGHUP},
      {"named, an abort", true, SIGABRT, 128 + SIGABRT},
      {"named, ExitProcess after a close", true, 0, 7},
  };
  Put("out.txt", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = InChild([&] {
      platform_.replacements().UseNamedReplacementFiles(c.named);
      posix::GuardTerminalSettings();
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      win::HANDLE file = platform_.CreateReplacementFile(Wide("out.txt").c_str());
      if (file == win::INVALID_HANDLE_VALUE || !Write(file, "partial")) return 2;
      if (Names().size() != (c.named ? 2u : 1u)) return 3;
      if (c.end == 0) {
        platform_.CloseHandle(file);
        platform_.ExitProcess(7);
      }
      if (c.end == SIGABRT) std::abort();
      raise(c.end);
      return 4;
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
    EXPECT_EQ(Contents("out.txt"), "old");
  }
}

// The end cleanups run with the context each was added with, those taken
// back no longer; the room they had comes back.
TEST(EndCleanups, RunWithTheirContextUntilTakenBack) {
  struct Counter {
    int runs = 0;
  };
  const posix::EndCleanup count = [](void* counter) noexcept {
    ++static_cast<Counter*>(counter)->runs;
  };
  Counter passing[12];
  for (Counter& counter : passing) {
    ASSERT_TRUE(posix::AddEndCleanup(count, &counter));
    posix::RemoveEndCleanup(count, &counter);
  }
  Counter first, second, third;
  ASSERT_TRUE(posix::AddEndCleanup(count, &first));
  ASSERT_TRUE(posix::AddEndCleanup(count, &second));
  posix::RemoveEndCleanup(count, &first);  // a gap before one still there
  ASSERT_TRUE(posix::AddEndCleanup(count, &third));
  posix::RunEndCleanups();
  posix::RemoveEndCleanup(count, &second);
  posix::RemoveEndCleanup(count, &third);
  EXPECT_EQ(first.runs, 0);
  EXPECT_EQ(second.runs, 1);
  EXPECT_EQ(third.runs, 1);
  for (const Counter& counter : passing) EXPECT_EQ(counter.runs, 0);
  // All taken back: the room is there again.
  for (Counter& counter : passing) {
    ASSERT_TRUE(posix::AddEndCleanup(count, &counter));
    posix::RemoveEndCleanup(count, &counter);
  }
}

// A platform that goes before its named file is committed takes the name,
// and its end cleanup, with it: platforms made one after another never fill
// the end cleanups, and the one made after them still has its name removed
// by a signal.
TEST_F(ReplacementOnLinux, APlatformThatGoesTakesItsNamesAndItsCleanupWithIt) {
  Put("out.txt", "old");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    win::HANDLE file = win::INVALID_HANDLE_VALUE;
    {
      posix::PosixPlatform gone;
      gone.replacements().UseNamedReplacementFiles(true);
      file = gone.CreateReplacementFile(Wide("out.txt").c_str());
      ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
      ASSERT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
    close(static_cast<int>(file));
  }
  const int status = InChild([&] {
    posix::PosixPlatform late;
    late.replacements().UseNamedReplacementFiles(true);
    posix::GuardTerminalSettings();
    win::HANDLE file = late.CreateReplacementFile(Wide("out.txt").c_str());
    if (file == win::INVALID_HANDLE_VALUE || Names().size() != 2u) return 2;
    raise(SIGTERM);
    return 3;
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(Names(), (std::set<std::string>{"out.txt"}));
  EXPECT_EQ(Contents("out.txt"), "old");
}

}  // namespace
