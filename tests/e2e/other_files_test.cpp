// No descriptor, race or missing /proc reaches or weakens a file the user
// did not name: the program's own descriptors named through /dev/fd and
// /proc, a link flipped between the check and the open, files, links and
// FIFOs planted at a new output's name while the program runs, attributes
// without /proc, a folder's default ACL, one file seen through two mounts,
// and too little memory. Each row is the real program, run by bash in a
// pseudo-terminal; afterwards the status, the screen, and the bytes, mode,
// owner, ACL and link state of every file it could touch are compared.
//
// WEXLOR_E2E_PROGRAM names another build of the program to run the rows
// against (an earlier one, to see them fail there).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "help_screen.h"
#include "process_probe.h"
#include "program_run.h"
#include "pty_harness.h"

extern char** environ;

namespace e2e {
namespace {

// A build with AddressSanitizer, the program's too: its leak check reads
// /proc, and its shadow memory needs more address space than any ulimit -v
// the rows set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What a script sets for a run with /proc hidden: the sanitizers' leak
// check, which cannot work without /proc, is left out there.
std::string WithoutProc() { return kSanitized ? "export ASAN_OPTIONS=detect_leaks=0; " : ""; }

std::string ProgramPath() {
  const char* other = std::getenv("WEXLOR_E2E_PROGRAM");
  return other != nullptr && other[0] != '\0' ? other : WEXLOR_BINARY;
}

// The output of a shell command, or "<failed>" and it.
std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<failed>";
  char buffer[256];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  return pclose(pipe) == 0 ? out : "<failed> " + out;
}

bool Have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A file as a user would look at it: its kind, mode, owner and group, its
// ACL and user attributes where it has any, its bytes or a link's target;
// "<none>" when nothing has the name.
std::string Look(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "<none>";
  const std::string owner = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return "link " + owner + " -> " + std::string(target, length > 0 ? length : 0);
  }
  if (S_ISFIFO(info.st_mode)) return "fifo " + Octal(info.st_mode) + " " + owner;
  if (!S_ISREG(info.st_mode)) return "other " + Octal(info.st_mode) + " " + owner;
  std::string look = "file " + Octal(info.st_mode) + " " + owner;
  const std::string acl = Command("getfacl -cpn " + Quoted(path) + " 2>/dev/null");
  // Only a file with more than the three entries of its mode has an ACL.
  if (std::count(acl.begin(), acl.end(), '\n') > 4) {
    std::string entries = acl;
    for (char& c : entries) {
      if (c == '\n') c = ' ';
    }
    look += " acl[" + entries + "]";
  }
  const std::string attributes = Command("getfattr -d --absolute-names " + Quoted(path) + " 2>/dev/null");
  if (attributes.find("user.") != std::string::npos) {
    look += " attr[" + attributes.substr(attributes.find("user.")) + "]";
  }
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  char buffer[4096];
  ssize_t got;
  while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  if (fd >= 0) close(fd);
  return look + " " + ::testing::PrintToString(bytes);
}

// Every entry below `folder` (links not followed), by its path from there.
std::map<std::string, std::string> LookAll(const std::string& folder) {
  std::map<std::string, std::string> all;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string path = it->path().string();
    if (it->is_directory() && !it->is_symlink()) continue;
    all[path.substr(folder.size() + 1)] = Look(path);
  }
  return all;
}

void ExpectLooks(const std::map<std::string, std::string>& seen,
                 const std::map<std::string, std::string>& expected) {
  for (const auto& [path, what] : expected) {
    const auto found = seen.find(path);
    if (found == seen.end()) {
      ADD_FAILURE() << "missing: " << path << " (" << what << ")";
    } else {
      EXPECT_EQ(found->second, what) << path;
    }
  }
  for (const auto& [path, what] : seen) {
    if (expected.count(path) == 0) ADD_FAILURE() << "left over: " << path << " (" << what << ")";
  }
}

// The program run by bash in `folder`: $0 is the program. The screen rows
// below the banner, and the status.
struct Ran {
  int status = -1;
  std::vector<std::string> lines;
  std::string describe;
  // What reached the terminal, as written: a message found here is never
  // cut by the screen's line wrapping.
  std::string output;
};

Ran RunScript(const std::string& folder, const std::string& script,
              std::vector<std::pair<std::string, std::string>> env = {},
              const std::function<void(PtyRun&)>& during = {}, int timeout_ms = 10000) {
  RunOptions options;
  options.argv = {"/bin/bash", "-c", script, ProgramPath()};
  options.cwd = folder;
  options.Set("WEXLOR_CODEPAGE", "1252");
  for (const auto& [name, value] : env) options.Set(name, value);
  PtyRun run(options);
  if (during) during(run);
  Ran ran;
  if (!run.WaitForExit(timeout_ms)) {
    ran.describe = "did not end in time\n" + run.Describe();
    return ran;
  }
  ran.status = run.ExitCode();
  ran.describe = run.Describe();
  ran.output = run.output();
  std::vector<std::string> lines = Lines(run);
  if (!lines.empty() && lines[0] == kBanner) lines.erase(lines.begin(), lines.begin() + 2);
  ran.lines = lines;
  return ran;
}

// Owners of things in the rows: one who plants things, one the program runs
// as where a row needs another user. Numbers with no account, owning
// nothing else on the machine.
constexpr uid_t kPlanter = 65533;
constexpr uid_t kVictim = 65534;

std::string As(uid_t user, const std::string& command) {
  const std::string id = std::to_string(user);
  return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups " + command;
}

bool RootWithSetpriv(std::string* why) {
  if (geteuid() != 0) {
    *why = "other users and mounts can be had only as root";
    return false;
  }
  if (!Have("setpriv")) {
    *why = "setpriv is not installed";
    return false;
  }
  return true;
}

bool CanUnshareMounts() { return std::system("unshare -m true >/dev/null 2>&1") == 0; }

// The same as `text` converted in 1252: one code unit a byte, ASCII here.
const std::string kNotes = "hello, notes";

// --- The program's own descriptors -----------------------------------------------

// /dev/fd/N and /proc/self/fd/N, N = 3..9 not open in the shell, as output
// and as input, with and without /q: each names no file, whatever the
// program itself has open under N by then. Each run is bound by ulimit -f.
TEST(OtherFiles, DescriptorsTheCallerNeverPassedNameNoFile) {
  for (const std::string table : {"/dev/fd/", "/proc/self/fd/"}) {
    for (int n = 3; n <= 9; ++n) {
      for (const bool as_output : {true, false}) {
        for (const bool quiet : {false, true}) {
          const std::string name = table + std::to_string(n);
          SCOPED_TRACE(name + (as_output ? " as output" : " as input") + (quiet ? ", /q" : ""));
          TempDir dir;
          dir.Write("notes.txt", kNotes);
          chmod(dir.File("notes.txt").c_str(), 0644);
          const std::string q = quiet ? "/q " : "";
          const std::string args = as_output ? "notes.txt " + name : name + " out.txt";
          const Ran ran = RunScript(
              dir.path(),
              "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -f 64; exec \"$0\" " + q + args, {},
              {}, 5000);
          EXPECT_EQ(ran.status, 253) << ran.describe;
          std::string shown = name;
          for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          const std::vector<std::string> lines =
              quiet ? std::vector<std::string>{}
              : as_output
                  ? std::vector<std::string>{"Input (ASCII) 12 bytes, Output (UNICODE)-1 bytes.",
                                             CouldNotWrite(shown)}
                  : std::vector<std::string>{DoesNotExist(shown)};
          // The cause, where one is told, is what the system found: one of
          // the program's own descriptors (the walk refuses it), or none
          // open under that number.
          std::vector<std::string> told = ran.lines;
          if (!quiet && told.size() == lines.size() + 1) {
            EXPECT_TRUE(told.back() == "Reason: it names a descriptor the program was not given." ||
                        told.back() == "Reason: a folder on its way does not exist.")
                << told.back();
            if (!as_output) {
              EXPECT_EQ(told.back(), "Reason: it names a descriptor the program was not given.");
            }
            told.pop_back();
          }
          EXPECT_EQ(told, lines) << ran.describe;
          ExpectLooks(LookAll(dir.path()), {{"notes.txt", Look(dir.File("notes.txt"))}});
          EXPECT_EQ(dir.Read("notes.txt"), kNotes);
        }
      }
    }
  }
}

// A descriptor the caller did pass is used, and a link planted to
// /proc/self/fd/4 names no file when 4 is the program's own.
TEST(OtherFiles, ALinkToTheDescriptorTableAndTheCallersOwnDescriptors) {
  struct Case {
    std::string name;
    std::string script;
    int status;
    std::map<std::string, std::string> files;  // name -> bytes afterwards ("" for a link)
  };
  std::vector<Case> cases;
  for (int n = 3; n <= 9; ++n) {
    const std::string fd = std::to_string(n);
    cases.push_back({"out.txt -> /proc/self/fd/" + fd + ", under /q /y",
                     "ln -s /proc/self/fd/" + fd + " out.txt; exec " + fd +
                         ">&-; ulimit -f 64; exec \"$0\" /q /y notes.txt out.txt",
                     253,
                     {{"notes.txt", kNotes}}});
  }
  cases.insert(cases.end(), {
      {"/dev/fd/4 as output, 4 the caller's", "ulimit -f 64; exec \"$0\" /q /y notes.txt /dev/fd/4 4>f",
       0, {{"notes.txt", kNotes}, {"f", Widened(kNotes)}}},
      {"<(...) as input, the caller's /dev/fd/63",
       "ulimit -f 64; \"$0\" /q /y <(cat notes.txt) o.txt", 0,
       {{"notes.txt", kNotes}, {"o.txt", Widened(kNotes)}}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("notes.txt", kNotes);
    const Ran ran = RunScript(dir.path(), c.script, {}, {}, 5000);
    EXPECT_EQ(ran.status, c.status) << ran.describe;
    EXPECT_TRUE(ran.lines.empty()) << ran.describe;
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(dir.Read(name), bytes) << name;
    std::map<std::string, std::string> names = LookAll(dir.path());
    names.erase("out.txt");
    EXPECT_EQ(names.size(), c.files.size());
    if (c.script.find("ln -s") != std::string::npos) {
      EXPECT_EQ(Look(dir.File("out.txt")).substr(0, 4), "link");
    }
  }
}

// With /proc hidden and a proc file system mounted elsewhere, the program
// finds the descriptors open at its start without /proc: its own are
// still no file, the caller's still are.
TEST(OtherFiles, DescriptorsAreToldApartWithoutProc) {
  std::string why;
  if (!RootWithSetpriv(&why)) GTEST_SKIP() << why;
  if (!CanUnshareMounts()) GTEST_SKIP() << "no mount namespace here (unshare -m)";
  for (int n = 3; n <= 9; ++n) {
    for (const bool passed : {false, true}) {
      const std::string fd = std::to_string(n);
      SCOPED_TRACE("p/self/fd/" + fd + (passed ? ", passed by the caller" : ""));
      TempDir dir;
      ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.File("p").c_str(), 0755), 0);
      dir.Write("notes.txt", kNotes);
      const std::string redirect = passed ? " " + fd + ">f" : " " + fd + ">&-";
      const Ran ran = RunScript(
          dir.path(), "exec unshare -m /bin/sh -c '" + WithoutProc() +
                          "mount --bind empty /proc && mount -t proc proc p || exit 99; ulimit -f 64; "
                          "exec \"$0\" /q /y notes.txt p/self/fd/" + fd + redirect + "' \"$0\"",
          {}, {}, 5000);
      ASSERT_NE(ran.status, 99) << "/proc could not be hidden";
      EXPECT_EQ(ran.status, passed ? 0 : 253) << ran.describe;
      EXPECT_EQ(dir.Read("notes.txt"), kNotes);
      if (passed) {
        EXPECT_EQ(dir.Read("f"), Widened(kNotes));
      }
    }
  }
}

// --- A link flipped between the check and the open ------------------------------

pid_t Spawn(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& text : args) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("WEXLOR_CODEPAGE", "1252", 1);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// L leads to the folder itself or to B, flipped all the time by another
// process; `wexlor /q /y in.txt L/in.txt` 400 times. The input is never
// replaced by its own conversion: a run whose output is the input is
// refused or fails, and only B/in.txt ever takes a conversion.
TEST(OtherFiles, ALinkFlippedBetweenTheCheckAndTheOpenNeverReplacesTheInput) {
  TempDir dir;
  const std::string input = "input \xFF text";
  dir.Write("in.txt", input);
  ASSERT_EQ(mkdir(dir.File("B").c_str(), 0755), 0);
  dir.Write("B/in.txt", "other");
  ASSERT_EQ(symlink(".", dir.File("L").c_str()), 0);
  const pid_t flipper = fork();
  if (flipper == 0) {
    const std::string link = dir.File("L");
    const std::string next = dir.File("L.next");
    for (unsigned i = 0;; ++i) {
      unlink(next.c_str());
      if (symlink(i % 2 == 0 ? "B" : ".", next.c_str()) != 0) _exit(1);
      if (rename(next.c_str(), link.c_str()) != 0) _exit(1);
    }
  }
  int replaced = 0;
  std::map<int, int> statuses;
  for (int run = 0; run < 400; ++run) {
    const int status = WaitFor(Spawn({ProgramPath(), "/q", "/y", "in.txt", "L/in.txt"}, dir.path()));
    ++statuses[WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)];
    if (dir.Read("in.txt") != input) {
      ++replaced;
      dir.Write("in.txt", input);
    }
    dir.Write("B/in.txt", "other");
  }
  kill(flipper, SIGKILL);
  WaitFor(flipper);
  std::string seen;
  for (const auto& [status, count] : statuses) {
    seen += std::to_string(status) + ": " + std::to_string(count) + " ";
  }
  EXPECT_EQ(replaced, 0) << "inputs replaced by their own conversion; statuses " << seen;
  for (const auto& [status, count] : statuses) {
    EXPECT_TRUE(status == 0 || status == 253 || status == 254) << seen;
  }
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  names.erase("L.next");
  EXPECT_EQ(names, (std::set<std::string>{"in.txt", "B", "L"}));
}

// --- Things planted at a new output's name ----------------------------------------

// While `wexlor /q - S/new.txt` waits for its input through a pipe, another
// user plants a file, a link or a FIFO at S/new.txt: before the output is
// opened (the first bytes still to come) or while it is written (the first
// bytes converted). As root in a sticky folder, and as a user in a shared
// setgid folder: the planted thing is never replaced or written, the run
// fails (-3), nothing of the input stays behind for the other user.
TEST(OtherFiles, WhatAnotherUserPlantsAtANewOutputsNameIsNeverTaken) {
  std::string why;
  if (!RootWithSetpriv(&why)) GTEST_SKIP() << why;
  struct Plant {
    const char* name;
    std::string command;  // run as the planter in the folder
    std::string look;     // Look of S/new.txt afterwards, the folder's path for %
  } plants[] = {
      {"a file of his, 0666", "sh -c 'echo planted > S/new.txt; chmod 666 S/new.txt'",
       "file 0666 65533:%G \"planted\\n\""},
      {"a link to a file of root's", "ln -s ../secret S/new.txt", "link 65533:%G -> ../secret"},
      {"a FIFO", "mkfifo -m 666 S/new.txt", "fifo 0666 65533:%G"},
  };
  struct Folder {
    const char* name;
    mode_t mode;
    bool victim_runs;  // the program runs as kVictim, else as root
  } folders[] = {{"root in a sticky folder", 01777, false},
                 {"a user in a shared setgid folder", 02777, true}};
  const std::string secret_text = "root's secret text";
  for (const Folder& folder : folders) {
    for (const Plant& plant : plants) {
      for (const bool before_open : {true, false}) {
        SCOPED_TRACE(std::string(folder.name) + ", " + plant.name +
                     (before_open ? ", before the output is opened" : ", while it is written"));
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.File("S").c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.File("S").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(dir.File("S").c_str(), folder.mode), 0);
        dir.Write("secret", "root only");
        ASSERT_EQ(chmod(dir.File("secret").c_str(), 04755), 0);
        ASSERT_EQ(mkfifo(dir.File("in.fifo").c_str(), 0666), 0);
        const std::string program =
            folder.victim_runs ? As(kVictim, "\"$0\"") : std::string("\"$0\"");
        const std::string planting = "cd " + Quoted(dir.path()) + " && " + As(kPlanter, plant.command);
        const Ran ran = RunScript(
            dir.path(), "umask 022; exec " + program + " /q - S/new.txt < in.fifo", {},
            [&](PtyRun& run) {
              // Opened here, after the fork of the terminal's stand-in shell,
              // which would keep it open otherwise.
              const int writer = open(dir.File("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
              ASSERT_GE(writer, 0);
              run.Pump(300);
              if (before_open) {
                ASSERT_EQ(std::system(planting.c_str()), 0);
              }
              const std::string first = secret_text.substr(0, 8);
              ASSERT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
              run.Pump(300);
              if (!before_open) {
                ASSERT_EQ(std::system(planting.c_str()), 0);
              }
              const std::string rest = secret_text.substr(8);
              ASSERT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
              close(writer);
            });
        EXPECT_EQ(ran.status, 253) << ran.describe;
        EXPECT_TRUE(ran.lines.empty()) << ran.describe;
        // What is made in a setgid folder takes the folder's group.
        std::string look = plant.look;
        look.replace(look.find("%G"), 2, (folder.mode & S_ISGID) != 0 ? "0" : "65533");
        ExpectLooks(LookAll(dir.File("S")), {{"new.txt", look}});
        EXPECT_EQ(Look(dir.File("secret")), "file 4755 0:0 \"root only\"");
      }
    }
  }
}

// --- Attributes without /proc, and a folder's default ACL --------------------------

// /proc hidden (an empty folder bound over it in a mount namespace of the
// run's own): an existing output keeps its ACL and attributes, a new one
// its mode; with /proc there, the same.
TEST(OtherFiles, AttributesAreKeptWithoutProc) {
  std::string why;
  if (!RootWithSetpriv(&why)) GTEST_SKIP() << why;
  if (!CanUnshareMounts()) GTEST_SKIP() << "no mount namespace here (unshare -m)";
  if (!Have("setfacl") || !Have("setfattr")) GTEST_SKIP() << "acl and attr are not installed";
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "/proc hidden" : "/proc there");
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
    dir.Write("in.txt", "ab\xFF");
    ASSERT_EQ(chmod(dir.File("in.txt").c_str(), 0640), 0);
    dir.Write("out.txt", "old");
    ASSERT_EQ(std::system(("cd " + Quoted(dir.path()) +
                           " && chmod 0660 out.txt && setfacl -m g::r--,u:65534:rw-,m::rw- out.txt"
                           " && setfattr -n user.origin -v kept out.txt")
                              .c_str()),
              0);
    const std::string before = Look(dir.File("out.txt"));
    ASSERT_NE(before.find("acl["), std::string::npos) << before;
    const std::string hide =
        hidden ? WithoutProc() + "mount --bind empty /proc || exit 99; " : std::string();
    const Ran ran = RunScript(dir.path(),
                              "umask 022; exec unshare -m /bin/sh -c '" + hide +
                                  "\"$0\" /q /y in.txt out.txt && exec \"$0\" /q in.txt new.txt' \"$0\"");
    ASSERT_NE(ran.status, 99) << "/proc could not be hidden";
    EXPECT_EQ(ran.status, 0) << ran.describe;
    std::string after = before;
    after.replace(after.rfind(" \"old\""), std::string::npos,
                  " " + ::testing::PrintToString(std::string("\xFF\xFE" "a\0b\0\xFF\0", 8)));
    ExpectLooks(LookAll(dir.path()),
                {{"in.txt", Look(dir.File("in.txt"))},
                 {"out.txt", after},
                 {"new.txt", "file 0640 0:0 " + ::testing::PrintToString(
                                                    std::string("\xFF\xFE" "a\0b\0\xFF\0", 8))}});
  }
}

// A new output in a folder with a default ACL gets what cp gives a copy of
// the input there, under umask 022 and 077, with /proc and without.
TEST(OtherFiles, ANewOutputInheritsItsFoldersDefaultAclAsCpDoes) {
  std::string why;
  if (!RootWithSetpriv(&why)) GTEST_SKIP() << why;
  if (!Have("setfacl")) GTEST_SKIP() << "acl is not installed";
  if (!CanUnshareMounts()) GTEST_SKIP() << "no mount namespace here (unshare -m)";
  for (const char* mask : {"022", "077"}) {
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(std::string("umask ") + mask + (hidden ? ", /proc hidden" : ""));
      TempDir dir;
      ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.File("d").c_str(), 0755), 0);
      ASSERT_EQ(std::system(("setfacl -d -m u::rw-,u:65534:rw-,g::r--,m::rw-,o::--- " +
                             Quoted(dir.File("d")))
                                .c_str()),
                0);
      dir.Write("in.txt", "abc");
      ASSERT_EQ(chmod(dir.File("in.txt").c_str(), 0644), 0);
      const std::string hide =
          hidden ? WithoutProc() + "mount --bind empty /proc || exit 99; " : std::string();
      const Ran ran = RunScript(dir.path(), std::string("umask ") + mask +
                                                "; cp in.txt d/copy.txt; exec unshare -m /bin/sh -c '" +
                                                hide + "exec \"$0\" /q in.txt d/out.txt' \"$0\"");
      ASSERT_NE(ran.status, 99) << "/proc could not be hidden";
      EXPECT_EQ(ran.status, 0) << ran.describe;
      std::string copy = Look(dir.File("d/copy.txt"));
      ASSERT_NE(copy.find("acl["), std::string::npos) << copy;
      copy.replace(copy.rfind(" \"abc\""), std::string::npos,
                   " " + ::testing::PrintToString(Widened("abc")));
      EXPECT_EQ(Look(dir.File("d/out.txt")), copy);
      EXPECT_EQ(LookAll(dir.File("d")).size(), 2u);
    }
  }
}

// --- One file through two mounts -----------------------------------------------

// The input and the output one file seen through two mounts. A bind mount
// shows the file itself (device and inode the same): refused, nothing
// touched. An overlay's lower layer is never written: the merged view takes
// the conversion by a copy of its own. Its upper layer and the merged view,
// and a FUSE view (bindfs), show the file under another device, and the
// kernel gives no sound way to tell they are one: not caught, the input is
// replaced by its conversion as a different file's would be.
TEST(OtherFiles, OneFileThroughTwoMounts) {
  std::string why;
  if (!RootWithSetpriv(&why)) GTEST_SKIP() << why;
  if (!CanUnshareMounts()) GTEST_SKIP() << "no mount namespace here (unshare -m)";
  const std::string input = "same \xFF";
  const std::string converted = Widened(input);
  struct Case {
    const char* name;
    std::string mount;     // sh, in the row's folder, in a mount namespace
    std::string in;
    std::string out;
    int status;
    std::string input_after;  // what the input's own name holds afterwards
    bool fuse = false;
  } cases[] = {
      {"a bind mount", "mount --bind src view", "src/same.txt", "view/same.txt", 254, input},
      {"overlay: the lower layer and the merged view",
       "mount -t overlay overlay -o lowerdir=src,upperdir=upper,workdir=work view", "src/same.txt",
       "view/same.txt", 0, input},
      {"overlay: the upper layer and the merged view (not caught)",
       "mount -t overlay overlay -o lowerdir=lower,upperdir=src,workdir=work view", "src/same.txt",
       "view/same.txt", 0, converted},
      {"bindfs, a FUSE view (not caught)", "bindfs src view", "src/same.txt", "view/same.txt", 0,
       converted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fuse && (access("/dev/fuse", R_OK | W_OK) != 0 || !Have("bindfs"))) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no /dev/fuse or bindfs here\n";
      continue;
    }
    TempDir dir;
    for (const char* folder : {"src", "view", "upper", "work", "lower"}) {
      ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
    }
    dir.Write("src/same.txt", input);
    const Ran ran = RunScript(dir.path(), "exec unshare -m /bin/sh -c '" + c.mount +
                                              " || exit 99; \"$0\" /q /y " + c.in + " " + c.out +
                                              "; status=$?; umount view; exit $status' \"$0\"");
    if (ran.status == 99) {
      std::cout << "[ SKIPPED  ] " << c.name << ": the mount cannot be made here\n";
      continue;
    }
    EXPECT_EQ(ran.status, c.status) << ran.describe;
    EXPECT_EQ(dir.Read("src/same.txt"), c.input_after);
    if (c.status == 0 && c.input_after == input && !c.fuse) {
      EXPECT_EQ(dir.Read("upper/same.txt"), converted);
    }
  }
}

// --- Too little memory ---------------------------------------------------------

// Under `ulimit -v` from 3000 to 6000 KiB, in UTF-8 and in 50220, a run
// either completes (a buffer there is no memory for is done without) or
// fails as a conversion does (253, the line, the old output kept); never an
// abort.
TEST(OtherFiles, TooLittleMemoryIsAFailedConversion) {
  if (kSanitized) GTEST_SKIP() << "a build with AddressSanitizer needs more address space than these limits";
  TempDir dir;
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " of text\n";
  dir.Write("in.txt", text);
  const std::string converted = Widened(text);
  for (const char* code_page : {"65001", "50220"}) {
    // Below some limit the system cannot even load the program (the loader
    // fails before the program runs, 127): not the program's to handle, but
    // once one limit lets it start, every larger one must too.
    bool started = false;
    for (int limit = 3000; limit <= 6000; limit += 50) {
      SCOPED_TRACE(std::string(code_page) + ", ulimit -v " + std::to_string(limit));
      dir.Write("out.txt", "old");
      const Ran ran = RunScript(dir.path(),
                                "ulimit -v " + std::to_string(limit) + "; exec \"$0\" /y in.txt out.txt",
                                {{"WEXLOR_CODEPAGE", code_page}});
      // Where not even the code page's own module can be loaded, the run
      // ends as for a code page that cannot be had, before anything is
      // touched (2). The loader fails either on a library or on the first
      // thread's own storage, which it sets up after them; its message is
      // looked for in the raw output, since on the screen it may run on
      // over the rows.
      const bool not_loaded =
          ran.status == 127 &&
          (ran.output.find("error while loading shared libraries") != std::string::npos ||
           ran.output.find("cannot allocate TLS data structures") != std::string::npos);
      if (not_loaded) {
        EXPECT_FALSE(started) << ran.describe;
        EXPECT_EQ(dir.Read("out.txt"), "old");
        continue;
      }
      started = true;
      const bool no_code_page =
          ran.status == 2 && ran.output.find("unknown code page") != std::string::npos;
      ASSERT_TRUE(ran.status == 0 || ran.status == 253 || no_code_page) << ran.describe;
      if (ran.status == 0) {
        EXPECT_EQ(dir.Read("out.txt"), converted);
      } else if (no_code_page) {
        EXPECT_EQ(dir.Read("out.txt"), "old");
      } else {
        EXPECT_EQ(dir.Read("out.txt"), "old");
        ASSERT_FALSE(ran.lines.empty()) << ran.describe;
        // No memory even to start is said on standard error; a run that
        // started fails with the output's line.
        EXPECT_TRUE(ran.lines.back().starts_with("Sorry, the ") ||
                    ran.lines.back() == "wexlor: not enough memory to start")
            << ran.describe;
      }
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, (std::set<std::string>{"in.txt", "out.txt"}));
    }
    EXPECT_TRUE(started) << code_page;
  }
}

}  // namespace
}  // namespace e2e
