// The program under faults: devices and disks that refuse data, files it
// may not touch, an input that changes under it, signals at every stage,
// names and bytes meant to upset a terminal. Whatever happens, the status
// tells of a failure, an earlier output is never lost to a conversion that
// did not complete, no file of the program's own is left behind, and the
// terminal gets its settings back.
#include <dirent.h>
#include <grp.h>
#include <poll.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "process_probe.h"
#include "program_run.h"
#include "pty_harness.h"
#include "windows_tables.inc"

extern char** environ;

namespace e2e {
namespace {

const std::string kBanner = "Wexlor Version 1.0 - Convert text file from ASCII to UNICODE.";

std::string Utf16(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Runs the program as an unprivileged user where the tests run as root, so
// that file permissions apply to it. Empty when that cannot be done.
std::optional<std::vector<std::string>> AsAnotherUser(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(setpriv, X_OK) == 0) {
      argv.insert(argv.begin(),
                  {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
      return argv;
    }
  }
  return std::nullopt;
}

// --- Processes without a terminal ------------------------------------------

// Starts the program in a session of its own with no terminal, the
// environment the test's own plus `env`; standard streams on /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd) {
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
  for (const std::string& extra : env) env_strings.push_back(extra);
  std::vector<char*> envp;
  for (auto& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (auto& text : args) arg_pointers.push_back(text.data());
  arg_pointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(arg_pointers[0], arg_pointers.data(), envp.data());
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

// --- Outputs that cannot take the data ---------------------------------------

TEST(Faults, AFullDeviceFailsAndSaysWhichFile) {
  Program program({"/y", "in.txt", "/dev/full"});
  program.dir.Write("in.txt", "some text");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 253);
  const std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 5u) << run.Describe();
  // The mark already fails, and nothing is written, or read, after a
  // failed write; the first block was read before the output was opened.
  EXPECT_EQ(lines[2], "Input (ASCII) 9 bytes, Output (UNICODE)-1 bytes.");
  EXPECT_EQ(lines[3], "Sorry, the output file </DEV/FULL> could not be written completely!");
  EXPECT_EQ(lines[4], "Reason: no space is left on the disk, or the file size limit is reached.");
  EXPECT_EQ(run.bells().size(), 1u);
  EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt"}));
}

// Writes the system refuses with a signal of its own: beyond the file size
// limit (SIGXFSZ, whether the shell leaves it or ignores it) and into a
// pipe nobody reads any more (SIGPIPE). Each fails as a write: the status
// and the message say so, the report counts what reached the file, the
// earlier output stays as it was and nothing of the new one is left.
TEST(Faults, WritesTheSystemRefusesFailAsWrites) {
  struct Case {
    const char* name;
    const char* script;  // $0 is the program
    std::string report;  // a pattern of the whole line
    std::string message;
    std::string status;   // from the file "status"
    std::string cause;    // the line after the message
  } cases[] = {
      {"ulimit -f, its signal as the shell leaves it",
       "ulimit -f 16; \"$0\" /y in.txt out.txt; echo $? > status",
       R"(Input \(ASCII\) \d+ bytes, Output \(UNICODE\) 16384 bytes\.)",
       "Sorry, the output file <OUT.TXT> could not be written completely!", "253\n", "Reason: no space is left on the disk, or the file size limit is reached."},
      {"ulimit -f, its signal ignored by the shell",
       "trap '' XFSZ; ulimit -f 16; \"$0\" /y in.txt out.txt; echo $? > status",
       R"(Input \(ASCII\) \d+ bytes, Output \(UNICODE\) 16384 bytes\.)",
       "Sorry, the output file <OUT.TXT> could not be written completely!", "253\n", "Reason: no space is left on the disk, or the file size limit is reached."},
      {"a pipe whose reader has gone",
       "\"$0\" /y in.txt /dev/stdout | head -c 10 >/dev/null; echo ${PIPESTATUS[0]} > status",
       // What the pipe took before its reader went, however much that was.
       R"(Input \(ASCII\) \d+ bytes, Output \(UNICODE\) \d*[02468] bytes\.)",
       "Sorry, the output file </DEV/STDOUT> could not be written completely!", "253\n",
       "Reason: the program reading the pipe has ended."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({});
    program.dir.Write("in.txt", std::string(1 << 20, 'x'));
    program.dir.Write("out.txt", "old");
    program.options.argv = {"/bin/bash", "-c", c.script, WEXLOR_BINARY};
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(program.dir.Read("status"), c.status) << run.Describe();
    const std::vector<std::string> lines = Lines(run);
    ASSERT_EQ(lines.size(), 5u) << run.Describe();
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(c.report))) << lines[2];
    EXPECT_EQ(lines[3], c.message);
    EXPECT_EQ(lines[4], c.cause);
    EXPECT_EQ(program.dir.Read("out.txt"), "old");
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt", "status"}));
    ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
}

// The same on a file system that is really full: a small one of its own,
// mounted for the run where the test may do so.
TEST(Faults, AReallyFullFileSystemKeepsTheEarlierOutput) {
  TempDir dir;
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace for a small file system of the test's own";
  }
  dir.Write("in.txt", std::string(200000, 'x'));
  const std::string script =
      "set -e; mkdir small; mount -t tmpfs -o size=64k tmpfs small; echo old > small/out.txt; "
      "WEXLOR_CODEPAGE=1252 \"$0\" /q /y in.txt small/out.txt || echo $? > status; "
      "ls -A small > names; cat small/out.txt > kept; umount small";
  const pid_t child = Spawn({"unshare", "-m", "/bin/sh", "-c", script, WEXLOR_BINARY}, {},
                            dir.path());
  const int status = WaitFor(child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here";
  }
  EXPECT_EQ(dir.Read("status"), "253\n");
  EXPECT_EQ(dir.Read("names"), "out.txt\n");
  EXPECT_EQ(dir.Read("kept"), "old\n");
}

// --- Permissions ---------------------------------------------------------------

TEST(Faults, FilesTheUserMayNotTouch) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* input;       // into in.txt, or into closed/in.txt when `closed_input`
    bool output_exists;      // out.txt (in the folder named) holds "old"
    const char* output;      // the folder of out.txt: "." or "closed"
    mode_t output_mode;
    bool input_readable;
    int status;
    std::string report;
    std::string message;     // empty: none
    std::string after;       // out.txt afterwards; "<none>" when it is not there
    std::string cause = "Reason: permission denied.";  // after the message
  } cases[] = {
      {"a new output in a folder the user may not write", {"in.txt", "closed/out.txt"}, "abc",
       false, "closed", 0, true, 253, "Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
       "Sorry, the output file <CLOSED/OUT.TXT> could not be written completely!", "<none>"},
      // The file itself may be written: it is, where it is, as it always was.
      {"an existing output the user may write, in such a folder",
       {"/y", "in.txt", "closed/out.txt"}, "abc", true, "closed", 0666, true, 0,
       "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.", "", Widened("abc")},
      // Only its owner may rename over another user's file in a sticky
      // folder; it is written where it is.
      {"another user's output in a sticky folder", {"/y", "in.txt", "sticky/out.txt"}, "abc",
       true, "sticky", 0666, true, 0, "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.", "",
       Widened("abc")},
      {"a read-only output", {"/y", "in.txt", "out.txt"}, "abc", true, ".", 0444, true, 253,
       "Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.",
       "Sorry, the output file <OUT.TXT> could not be written completely!", "old"},
      {"an input the user may not read", {"/y", "in.txt", "out.txt"}, "abc", true, ".", 0666,
       false, 253, "Input (ASCII)-1 bytes, Output (UNICODE) 2 bytes.",
       "Sorry, the input file <IN.TXT> could not be read completely!", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.arguments);
    auto argv = AsAnotherUser(program.options.argv);
    if (!argv) GTEST_SKIP() << "running as root without setpriv: permissions cannot apply";
    program.options.argv = *argv;
    const std::string& root = program.dir.path();
    ASSERT_EQ(chmod(root.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(program.dir.File("closed").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(program.dir.File("sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod(program.dir.File("sticky").c_str(), 01777), 0);
    program.dir.Write("in.txt", c.input);
    ASSERT_EQ(chmod(program.dir.File("in.txt").c_str(), c.input_readable ? 0644 : 0200), 0);
    const std::string out = std::string(c.output) + "/out.txt";
    if (c.output_exists) {
      program.dir.Write(out, "old");
      ASSERT_EQ(chmod(program.dir.File(out).c_str(), c.output_mode), 0);
    }
    ASSERT_EQ(chmod(program.dir.File("closed").c_str(), 0555), 0);
    const std::set<std::string> before = Names(program.dir.File(c.output));

    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), c.status) << run.Describe();
    const std::vector<std::string> lines = Lines(run);
    ASSERT_EQ(lines.size(), c.message.empty() ? 3u : 5u) << run.Describe();
    EXPECT_EQ(lines[2], c.report);
    if (!c.message.empty()) {
      EXPECT_EQ(lines[3], c.message);
      EXPECT_EQ(lines[4], c.cause);
    }
    EXPECT_EQ(run.bells().size(), c.message.empty() ? 0u : 1u);
    const std::string path = program.dir.File(out);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0 ? program.dir.Read(out) : "<none>", c.after);
    EXPECT_EQ(Names(program.dir.File(c.output)), before);
    chmod(program.dir.File("closed").c_str(), 0755);
  }
}

// --- File systems of both kinds ----------------------------------------------------

// A folder on a FUSE file system (a bindfs mount of a folder of the test's
// own), where no file can be made without a name: the replacement file has
// a hidden name there from its first byte. `reason` says why there is none.
class FuseFolder {
 public:
  FuseFolder() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      reason = "no /dev/fuse here";
      return;
    }
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
      reason = "bindfs is not installed (scripts/deps.sh installs it)";
      return;
    }
    if (mkdir(dir_.File("under").c_str(), 0777) != 0 ||
        mkdir(dir_.File("mount").c_str(), 0777) != 0) {
      reason = "no folders for the mount";
      return;
    }
    chmod(dir_.File("under").c_str(), 0777);
    // Other users may look in as root lets them; bindfs checks the modes.
    const std::string options = geteuid() == 0 ? "-o allow_other " : "";
    const std::string command = "bindfs " + options + dir_.File("under") + " " +
                                dir_.File("mount") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      reason = "bindfs could not mount here";
      return;
    }
    mounted_ = true;
    chmod(dir_.path().c_str(), 0755);
  }
  ~FuseFolder() {
    if (!mounted_) return;
    const std::string command = "fusermount3 -u " + dir_.File("mount") + " 2>/dev/null || " +
                                "umount -l " + dir_.File("mount") + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      // Left to the system: the mount goes with the bindfs process.
    }
  }
  FuseFolder(const FuseFolder&) = delete;
  FuseFolder& operator=(const FuseFolder&) = delete;

  bool mounted() const { return mounted_; }
  std::string path() const { return dir_.File("mount"); }
  std::string reason;

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// The folder a row works in: a plain one of the test's (O_TMPFILE there),
// or the FUSE one. Empty, with `skip` set, where the FUSE one cannot be had.
struct RowFolder {
  explicit RowFolder(bool fuse) {
    if (!fuse) {
      path = plain.path();
      chmod(path.c_str(), 0777);
      return;
    }
    mount.emplace();
    if (!mount->mounted()) {
      skip = mount->reason;
      return;
    }
    path = mount->path();
  }
  TempDir plain;
  std::optional<FuseFolder> mount;
  std::string path;
  std::string skip;

  std::string File(const std::string& name) const { return path + "/" + name; }
};

constexpr const char* kFileSystems[] = {"a plain folder", "a FUSE mount"};

// Runs `row(folder, fuse)` in a plain folder, then on a FUSE mount; where
// the mount cannot be had, says why and goes on without it.
template <typename Row>
void OnBothFileSystems(Row row) {
  for (int fuse = 0; fuse < 2; ++fuse) {
    SCOPED_TRACE(kFileSystems[fuse]);
    RowFolder folder(fuse != 0);
    if (!folder.skip.empty()) {
      std::cout << "[ SKIPPED  ] " << kFileSystems[fuse] << ": " << folder.skip << "\n";
      continue;
    }
    row(folder, fuse != 0);
  }
}

// Another user (nobody) who watches a folder while the program works: every
// file that turns up there is opened and read as far as that user may.
class Watcher {
 public:
  explicit Watcher(const std::string& folder) {
    int control[2];
    int results[2];
    if (pipe(control) != 0 || pipe(results) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(control[1]);
      close(results[0]);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      unsigned long long bytes = 0;
      unsigned long long hidden_seen = 0;
      // A file is opened the moment it appears (an open descriptor goes on
      // reading whatever the permissions become), and looked for again in
      // every listing of the folder.
      std::vector<int> held;
      const auto look = [&](const std::string& name) {
        if (name.rfind(".wexlor-", 0) == 0) ++hidden_seen;
        const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) held.push_back(fd);
      };
      const int notify = inotify_init1(IN_NONBLOCK);
      if (notify >= 0) inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO);
      for (;;) {
        pollfd events[2] = {{control[0], POLLIN, 0}, {notify, POLLIN, 0}};
        poll(events, notify >= 0 ? 2 : 1, 5);
        if (events[0].revents != 0) break;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while (notify >= 0 && (got = read(notify, buffer, sizeof buffer)) > 0) {
          for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) look(event->name);
            at += sizeof(inotify_event) + event->len;
          }
        }
        if (DIR* listing = opendir(folder.c_str())) {
          while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") look(name);
          }
          closedir(listing);
        }
        for (int fd : held) {
          char data[65536];
          while ((got = read(fd, data, sizeof data)) > 0) bytes += static_cast<unsigned long long>(got);
        }
        if (held.size() > 256) {
          for (int fd : held) close(fd);
          held.clear();
        }
      }
      for (int fd : held) {
        char data[65536];
        ssize_t got;
        while ((got = read(fd, data, sizeof data)) > 0) bytes += static_cast<unsigned long long>(got);
      }
      const std::string report = std::to_string(bytes) + " " + std::to_string(hidden_seen);
      ssize_t ignored = write(results[1], report.data(), report.size());
      (void)ignored;
      _exit(0);
    }
    close(control[0]);
    close(results[1]);
    control_ = control[1];
    results_ = results[0];
  }
  ~Watcher() { Stop(); }

  bool watching() const { return child_ > 0; }
  // Ends the watch: what was read, and how often a hidden file was seen.
  std::pair<unsigned long long, unsigned long long> Stop() {
    if (child_ <= 0) return {0, 0};
    close(control_);
    std::string report;
    char buffer[64];
    ssize_t got;
    while ((got = read(results_, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(got));
    close(results_);
    WaitFor(child_);
    child_ = -1;
    std::istringstream fields(report);
    fields >> result_.first >> result_.second;
    return result_;
  }

 private:
  pid_t child_ = -1;
  int control_ = -1;
  int results_ = -1;
  std::pair<unsigned long long, unsigned long long> result_{0, 0};
};

std::string Letters(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
  return text;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The hidden files of the program's own in `folder`.
std::vector<std::string> Hidden(const std::string& folder) {
  std::vector<std::string> hidden;
  for (const std::string& name : Names(folder)) {
    if (name.rfind(".wexlor-", 0) == 0) hidden.push_back(name);
  }
  return hidden;
}

// While the conversion is written, another user who watches the folder
// reads nothing of it, on a file system with nameless files and on one
// where the file has a hidden name from the start.
TEST(Faults, NoOtherUserReadsAByteOfTheConversion) {
  if (geteuid() != 0) GTEST_SKIP() << "another user can be had only as root";
  OnBothFileSystems([&](const RowFolder& folder, bool fuse) {
    const std::string text = Letters(48 << 20);
    {
      std::ofstream(folder.File("in.txt"), std::ios::binary) << text;
      std::ofstream(folder.File("out.txt"), std::ios::binary) << "old";
    }
    ASSERT_EQ(chmod(folder.File("in.txt").c_str(), 0600), 0);
    ASSERT_EQ(chmod(folder.File("out.txt").c_str(), 0600), 0);
    Watcher watcher(folder.path);
    ASSERT_TRUE(watcher.watching());
    Program program({"/y", "in.txt", "out.txt"});
    program.options.cwd = folder.path;
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit(120000)) << run.Describe();
    const auto [bytes, hidden_seen] = watcher.Stop();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
    ExpectSettingsOf(run.Modes(), run.initial_modes());
    EXPECT_EQ(Names(folder.path), (std::set<std::string>{"in.txt", "out.txt"}));
    EXPECT_EQ(ModeOf(folder.File("out.txt")), 0600u);
    EXPECT_EQ(std::filesystem::file_size(folder.File("out.txt")), 2 + 2 * text.size());
    EXPECT_EQ(bytes, 0u) << "the other user read part of the conversion";
    // Where the file has a name all along, the watch saw it: it was there
    // to be read, and it could not be.
    if (fuse) {
      EXPECT_GT(hidden_seen, 0u) << "the watch never saw the replacement file";
    }
  });
}

// SIGKILL at random moments of a long conversion over an existing output:
// the output is the old one or the complete conversion, never anything
// between; nothing else is left where files can be made without a name, and
// at most the one hidden file, open to its owner alone, where they cannot.
TEST(Faults, SigkillAtRandomMomentsOfALongConversion) {
  constexpr std::size_t kSize = 300u << 20;
  constexpr int kKills = 3;
  const std::string text = Letters(kSize);
  std::mt19937 random(std::random_device{}());
  OnBothFileSystems([&](const RowFolder& folder, bool fuse) {
    { std::ofstream(folder.File("in.txt"), std::ios::binary) << text; }
    const std::vector<std::string> argv = {"nice", "-n", "19", WEXLOR_BINARY, "/q", "/y",
                                           "in.txt", "out.txt"};
    // One whole run says how long a conversion takes here.
    std::ofstream(folder.File("out.txt"), std::ios::binary) << "old";
    const auto start = std::chrono::steady_clock::now();
    int status = WaitFor(Spawn(argv, {"WEXLOR_CODEPAGE=1252"}, folder.path));
    const auto whole = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
      std::ofstream(folder.File("out.txt"), std::ios::binary | std::ios::trunc) << "old";
      const auto moment = std::chrono::microseconds(std::uniform_int_distribution<long long>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count())(random));
      SCOPED_TRACE("killed after " + std::to_string(moment.count()) + " µs");
      const pid_t child = Spawn(argv, {"WEXLOR_CODEPAGE=1252"}, folder.path);
      std::this_thread::sleep_for(moment);
      kill(child, SIGKILL);
      status = WaitFor(child);
      const std::uint64_t size = std::filesystem::file_size(folder.File("out.txt"));
      if (size == 3) {
        EXPECT_EQ(Names(folder.path).count("out.txt"), 1u);
        std::ifstream old(folder.File("out.txt"));
        std::string kept;
        old >> kept;
        EXPECT_EQ(kept, "old");
      } else {
        ASSERT_EQ(size, 2 + 2 * kSize) << "neither the old output nor the whole conversion";
        std::ifstream out(folder.File("out.txt"), std::ios::binary);
        std::string piece(1 << 20, '\0');
        out.read(piece.data(), 2);
        for (std::size_t at = 0; at < kSize; at += piece.size() / 2) {
          out.read(piece.data(), static_cast<std::streamsize>(piece.size()));
          ASSERT_TRUE(piece == Widened(text.substr(at, piece.size() / 2)).substr(2))
              << "the conversion differs near byte " << at;
        }
      }
      const std::vector<std::string> hidden = Hidden(folder.path);
      if (!fuse) {
        EXPECT_TRUE(hidden.empty()) << hidden.front();
      } else {
        EXPECT_LE(hidden.size(), 1u);
        for (const std::string& name : hidden) {
          EXPECT_EQ(ModeOf(folder.File(name)) & 077, 0u) << name << " is open to others";
          std::filesystem::remove(folder.File(name));
        }
      }
      std::set<std::string> names = Names(folder.path);
      EXPECT_EQ(names, (std::set<std::string>{"in.txt", "out.txt"}));
    }
  });
}

// --- In the background ------------------------------------------------------------

// A run whose process group is not the terminal's foreground one: a job put
// in the background, and a run under timeout, which starts it in a group of
// its own. It never stops on the terminal and never draws on it: a
// conversion with /y completes, the question is answered No at once as on a
// terminal that cannot be used, and SIGTERM always ends it.
TEST(Faults, InTheBackgroundItNeverStopsOnTheTerminal) {
  struct Case {
    const char* name;
    const char* script;  // run by bash, $0 the program; it leaves "status"
    std::string status;
    std::string out;     // out.txt afterwards; "<none>" when missing
  } cases[] = {
      {"a background job with /y", "set -m; \"$0\" /y in.txt out.txt & wait $!; echo $? > status",
       "0\n", Widened("abc")},
      {"a background job that would ask", "set -m; \"$0\" in.txt out.txt & wait $!; echo $? > status",
       "254\n", "old"},
      // An input without end: the program converts until it is ended.
      {"kill %1 on a busy background job",
       "set -m; \"$0\" /y /dev/zero /dev/null & sleep 0.5; kill %1; wait $!; echo $? > status",
       "143\n", "old"},
      {"under timeout, with /y", "timeout 60 \"$0\" /y in.txt out.txt; echo $? > status", "0\n",
       Widened("abc")},
      {"under timeout, a question", "timeout 60 \"$0\" in.txt out.txt; echo $? > status", "254\n",
       "old"},
      {"under timeout, its time up",
       "timeout 1 \"$0\" /y /dev/zero /dev/null; echo $? > status", "124\n", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({});
    program.dir.Write("in.txt", "abc");
    program.dir.Write("out.txt", "old");
    program.options.argv = {"/bin/bash", "-c", c.script, WEXLOR_BINARY};
    // A shell that runs a script has no terminal for its own standard input.
    program.options.stdin_file = "/dev/null";
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit(20000)) << "the program stopped or hung\n" << run.Describe();
    EXPECT_EQ(program.dir.Read("status"), c.status) << run.Describe();
    EXPECT_EQ(program.dir.Read("out.txt"), c.out);
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt", "status"}));
    EXPECT_EQ(run.output().find("Wexlor"), std::string::npos) << "drawn from the background";
    ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
}

// --- What the old file had -------------------------------------------------------

std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<failed>";
  char buffer[256];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = pclose(pipe);
  return status == 0 ? out : "<failed> " + out;
}

// A replacement keeps what a user set on the old file: owner and group, the
// set-ID and sticky bits, ACLs and extended attributes.
TEST(Faults, AReplacementKeepsWhatTheOldFileHad) {
  if (geteuid() != 0) GTEST_SKIP() << "owners and groups can be given only as root";
  struct Case {
    const char* name;
    const char* set_up;  // a shell command on out.txt
    const char* look;    // a shell command whose output must be the same after
    const char* tool;    // the program the row needs
  } cases[] = {
      {"a named user's deny ACL", "chmod 0644 out.txt; setfacl -m u:nobody:--- out.txt",
       "getfacl -c out.txt", "setfacl"},
      {"an extended attribute", "setfattr -n user.origin -v kept out.txt",
       "getfattr -d out.txt", "setfattr"},
      {"the set-group-ID bit and a group", "chgrp daemon out.txt; chmod 2660 out.txt",
       "stat -c '%a %U %G' out.txt", "stat"},
      {"set-user-ID and sticky bits", "chmod 5755 out.txt", "stat -c '%a %U %G' out.txt", "stat"},
      {"another user's file", "chown nobody:nogroup out.txt; chmod 0640 out.txt",
       "stat -c '%a %U %G' out.txt", "stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::system(("command -v " + std::string(c.tool) + " >/dev/null").c_str()) != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << c.tool << " is not installed\n";
      continue;
    }
    Program program({"/y", "in.txt", "out.txt"});
    program.dir.Write("in.txt", "abc");
    program.dir.Write("out.txt", "old");
    const std::string in = "cd '" + program.dir.path() + "' && ";
    ASSERT_EQ(std::system((in + c.set_up).c_str()), 0) << c.set_up;
    const std::string before = Command(in + c.look);
    ASSERT_EQ(before.find("<failed>"), std::string::npos) << before;
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
    EXPECT_EQ(program.dir.Read("out.txt"), Widened("abc"));
    EXPECT_EQ(Command(in + c.look), before);
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));
    ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
  // The denied user is denied the new file too.
  Program program({"/y", "in.txt", "out.txt"});
  program.dir.Write("in.txt", "abc");
  program.dir.Write("out.txt", "old");
  chmod(program.dir.path().c_str(), 0755);
  if (std::system(("setfacl -m u:nobody:--- '" + program.dir.File("out.txt") + "' 2>/dev/null")
                      .c_str()) == 0) {
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    EXPECT_NE(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" +
                           program.dir.File("out.txt") + "' >/dev/null 2>&1")
                              .c_str()),
              0)
        << "the denied user reads the new file";
  }
}

// A new output takes the input's permission bits under the umask, as a
// copy does: a private input gives a private output.
TEST(Faults, ANewOutputTakesTheInputsPermissions) {
  struct Case {
    mode_t input;
    const char* umask;
    mode_t output;
  } cases[] = {{0600, "022", 0600}, {0640, "027", 0640}, {0666, "022", 0644},
               {0755, "077", 0700}, {0444, "002", 0444}};
  OnBothFileSystems([&](const RowFolder& folder, bool) {
    for (const Case& c : cases) {
      SCOPED_TRACE("input " + Octal(c.input) + ", umask " + c.umask);
      std::filesystem::remove(folder.File("out.txt"));
      std::filesystem::remove(folder.File("in.txt"));
      { std::ofstream(folder.File("in.txt")) << "abc"; }
      ASSERT_EQ(chmod(folder.File("in.txt").c_str(), c.input), 0);
      Program program({});
      program.options.cwd = folder.path;
      program.options.argv = {"/bin/sh", "-c", std::string("umask ") + c.umask +
                              "; exec \"$0\" in.txt out.txt", WEXLOR_BINARY};
      PtyRun run(program.options);
      ASSERT_TRUE(run.WaitForExit()) << run.Describe();
      EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
      EXPECT_EQ(Octal(ModeOf(folder.File("out.txt"))), Octal(c.output));
      EXPECT_EQ(Names(folder.path), (std::set<std::string>{"in.txt", "out.txt"}));
      ExpectSettingsOf(run.Modes(), run.initial_modes());
    }
  });
}

// A block device is written where it is: written completely, the run
// succeeds; one too small for the conversion fails as a full disk does.
TEST(Faults, ABlockDeviceIsWrittenWhereItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  struct Case {
    const char* name;
    std::size_t device;
    std::size_t input;
    int status;
    std::string report;
    std::string message;
  } cases[] = {
      {"room for all of it", 64 << 10, 1000, 0,
       "Input (ASCII) 1000 bytes, Output (UNICODE) 2002 bytes.", ""},
      {"too small", 64 << 10, 100000, 253, "", "could not be written completely!"},
  };
  const std::string full = "Reason: no space is left on the disk, or the file size limit is reached.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({});
    { std::ofstream(program.dir.File("disk")); }
    ASSERT_EQ(truncate(program.dir.File("disk").c_str(), static_cast<off_t>(c.device)), 0);
    std::string device = Command("losetup -f --show '" + program.dir.File("disk") + "' 2>/dev/null");
    if (device.find("<failed>") != std::string::npos || device.empty()) {
      GTEST_SKIP() << "no loop device can be set up here";
    }
    device.pop_back();  // the line's end
    const std::string text = Letters(c.input);
    program.dir.Write("in.txt", text);
    program.options.argv = Argv(WEXLOR_BINARY, {"/y", "in.txt", device});
    PtyRun run(program.options);
    const bool exited = run.WaitForExit();
    if (std::system(("losetup -d " + device).c_str()) != 0) ADD_FAILURE() << "losetup -d";
    ASSERT_TRUE(exited) << run.Describe();
    EXPECT_EQ(run.ExitCode(), c.status) << run.Describe();
    const std::vector<std::string> lines = Lines(run);
    ASSERT_EQ(lines.size(), c.message.empty() ? 3u : 5u) << run.Describe();
    if (!c.report.empty()) {
      EXPECT_EQ(lines[2], c.report);
    }
    if (!c.message.empty()) {
      EXPECT_TRUE(lines[3].ends_with(c.message)) << lines[3];
      EXPECT_EQ(lines[4], full);
    }
    const std::string written = program.dir.Read("disk");
    if (c.status == 0) {
      EXPECT_TRUE(written.substr(0, 2 + 2 * c.input) == Widened(text));
    }
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"disk", "in.txt"}));
    ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
}

// --- An input that changes while it is read ---------------------------------------

// The conversion is of what was read, whatever the input does meanwhile:
// its length as the reading found it, every byte as it was when read.
TEST(Faults, AnInputThatShrinksOrGrowsWhileItIsRead) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "growing" : "shrinking");
    TempDir dir;
    const std::string path = dir.File("in.txt");
    std::string text(16 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    dir.Write("in.txt", text);
    const pid_t child = Spawn({"nice", "-n", "19", WEXLOR_BINARY, "/q", "/y", "in.txt", "out.txt"},
                              {"WEXLOR_CODEPAGE=1252"}, dir.path());
    // Stopped while it reads, and only then is the input changed.
    long long offset = -1;
    for (int attempt = 0; attempt < 10000; ++attempt) {
      kill(child, SIGSTOP);
      int status = 0;
      waitpid(child, &status, WUNTRACED);
      if (!WIFSTOPPED(status)) break;
      offset = ReadOffset(child, path);
      if (offset > 0) break;
      kill(child, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GT(offset, 0) << "the program was not caught reading";
    ASSERT_LT(offset, static_cast<long long>(text.size()));
    std::string now = text;
    if (grow) {
      now += "appended";
      std::ofstream(path, std::ios::app | std::ios::binary) << "appended";
    } else {
      now.resize(static_cast<std::size_t>(offset + (static_cast<long long>(text.size()) - offset) / 2));
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(now.size())), 0);
    }
    kill(child, SIGCONT);
    const int status = WaitFor(child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = dir.Read("out.txt");
    // Every byte of this code page gives one code unit: the output tells
    // how much was read. A shrunk input is read to its new end; a grown one
    // at least to its old end, and what was added may come with it.
    ASSERT_GE(out.size(), 2u);
    const std::size_t read = (out.size() - 2) / 2;
    if (grow) {
      EXPECT_GE(read, text.size());
      EXPECT_LE(read, now.size());
    } else {
      EXPECT_EQ(read, now.size());
    }
    EXPECT_TRUE(out == Widened(now.substr(0, read)))
        << "the output is not the conversion of the input read";
  }
}

// --- Signals ---------------------------------------------------------------------

TEST(Faults, SignalsWhileTheQuestionWaits) {
  struct Case {
    const char* name;
    int signal;
    bool ends;  // the signal ends the program; else the question goes on
  } cases[] = {
      {"SIGTERM", SIGTERM, true},
      {"SIGHUP, the close event", SIGHUP, false},
      {"SIGINT, Ctrl+C", SIGINT, false},
      {"SIGQUIT, Ctrl+Break", SIGQUIT, false},
      {"SIGUSR1", SIGUSR1, true},
      {"SIGUSR2", SIGUSR2, true},
      {"SIGALRM", SIGALRM, true},
      {"SIGVTALRM", SIGVTALRM, true},
      {"SIGPROF", SIGPROF, true},
      {"SIGXCPU", SIGXCPU, true},
      {"SIGIO", SIGIO, true},
      {"SIGPWR", SIGPWR, true},
      {"SIGSTKFLT", SIGSTKFLT, true},
      {"the first real-time signal", SIGRTMIN, true},
      {"the last real-time signal", SIGRTMAX, true},
      // These stand for a failed write, which the program sees as such.
      {"SIGXFSZ", SIGXFSZ, false},
      {"SIGPIPE", SIGPIPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"in.txt", "out.txt"});
    program.dir.Write("in.txt", "abc");
    program.dir.Write("out.txt", "old");
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
    ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & (ECHO | ICANON)); }));
    run.Signal(c.signal);
    if (c.ends) {
      ASSERT_TRUE(run.WaitForExit()) << run.Describe();
      EXPECT_EQ(run.TermSignal(), c.signal);
    } else {
      run.Pump(200);
      ASSERT_FALSE(run.exited()) << run.Describe();
      EXPECT_FALSE(run.Modes().c_lflag & (ECHO | ICANON)) << "the question's own mode";
      run.Send("n");
      ASSERT_TRUE(run.WaitForExit()) << run.Describe();
      EXPECT_EQ(run.ExitCode(), 254);
    }
    ExpectSettingsOf(run.Modes(), run.initial_modes());
    EXPECT_EQ(program.dir.Read("out.txt"), "old");
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));
  }
}

// Signals during a conversion: Ctrl+C and its signal do not end it; SIGTERM
// and SIGKILL do, and leave the earlier output and nothing else; a signal
// the program was started with ignored stays ignored. Each signal is sent
// while the program is stopped in the middle of its reading, so that it
// arrives during the conversion.
TEST(Faults, SignalsDuringAConversion) {
  struct Case {
    const char* name;
    int signal;       // 0: Ctrl+C typed
    bool redirected;  // standard input from /dev/null: Ctrl+C is a signal
    int end;          // the signal that ends the program; 0: it completes
    bool ignored = false;  // started with the signal ignored (trap '')
  } cases[] = {
      {"SIGINT", SIGINT, false, 0},
      {"Ctrl+C typed, a key like any other", 0, false, 0},
      {"Ctrl+C typed, the signal", 0, true, 0},
      {"SIGTERM", SIGTERM, false, SIGTERM},
      {"SIGTERM, input redirected", SIGTERM, true, SIGTERM},
      {"SIGTERM, ignored when the program started", SIGTERM, false, 0, true},
      {"SIGHUP, ignored when the program started", SIGHUP, false, 0, true},
      {"SIGKILL", SIGKILL, false, SIGKILL},
      {"SIGUSR1", SIGUSR1, false, SIGUSR1},
      {"SIGUSR2", SIGUSR2, false, SIGUSR2},
      {"SIGALRM", SIGALRM, false, SIGALRM},
      {"SIGVTALRM", SIGVTALRM, false, SIGVTALRM},
      {"SIGPROF", SIGPROF, false, SIGPROF},
      {"SIGXCPU", SIGXCPU, false, SIGXCPU},
      {"SIGIO", SIGIO, false, SIGIO},
      {"SIGPWR", SIGPWR, false, SIGPWR},
      {"SIGSTKFLT", SIGSTKFLT, false, SIGSTKFLT},
      {"the first real-time signal", SIGRTMIN, false, SIGRTMIN},
      {"the last real-time signal", SIGRTMAX, false, SIGRTMAX},
      {"SIGXFSZ", SIGXFSZ, false, 0},
      {"SIGPIPE", SIGPIPE, false, 0},
  };
  constexpr long long kSize = 32 << 20;
  // On a FUSE mount the replacement file has a hidden name from the start:
  // the signals that end the program must take it away.
  OnBothFileSystems([&](const RowFolder& folder, bool fuse) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Program program({"/y", "in.txt", "out.txt"});
      program.options.cwd = folder.path;
      // A long conversion, at the lowest priority: the other tests go on
      // beside it undisturbed.
      program.options.argv.insert(program.options.argv.begin(), {"nice", "-n", "19"});
      if (c.ignored) {
        const std::string trap = "trap '' " + std::to_string(c.signal) + "; exec \"$@\"";
        program.options.argv.insert(program.options.argv.begin(), {"/bin/sh", "-c", trap, "sh"});
      }
      std::filesystem::remove(folder.File("in.txt"));
      { std::ofstream(folder.File("in.txt")); }
      ASSERT_EQ(truncate(folder.File("in.txt").c_str(), kSize), 0);
      std::ofstream(folder.File("out.txt"), std::ios::binary | std::ios::trunc) << "old";
      if (c.redirected) program.options.stdin_file = "/dev/null";
      PtyRun run(program.options);
      ASSERT_TRUE(StopWhileReading(run, folder.path, folder.File("in.txt"), kSize))
          << run.Describe();
      if (c.signal == SIGKILL) {
        run.Signal(SIGKILL);  // even a stopped program
      } else {
        if (c.signal != 0) run.Signal(c.signal);  // it waits for the program to go on
        run.Continue();
      }
      if (c.signal == 0) {
        // Typed once the program has the terminal again, or the key would
        // reach the shell.
        ASSERT_TRUE(InTheForeground(ProgramIn(folder.path)));
        run.Send("\x03");
        // Still reading after the key: it did not end the conversion.
        ASSERT_TRUE(StopWhileReading(run, folder.path, folder.File("in.txt"), kSize))
            << "the conversion ended before the key could be seen to have no effect";
        run.Continue();
      }
      ASSERT_TRUE(run.WaitForExit(60000)) << run.Describe();
      if (c.end == 0) {
        EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
        // (The terminal itself echoes a typed Ctrl+C as ^C where it is a signal.)
        EXPECT_NE(Lines(run).back().find(
                      "Input (ASCII) 33554432 bytes, Output (UNICODE) 67108866 bytes."),
                  std::string::npos)
            << run.Describe();
        EXPECT_EQ(std::filesystem::file_size(folder.File("out.txt")), 67108866u);
      } else {
        EXPECT_EQ(run.TermSignal(), c.end);
        std::ifstream out(folder.File("out.txt"));
        std::string kept;
        out >> kept;
        EXPECT_EQ(kept, "old");
      }
      std::set<std::string> expected = {"in.txt", "out.txt"};
      // SIGKILL leaves the hidden file where it has a name from the start.
      const std::vector<std::string> hidden = Hidden(folder.path);
      if (c.end == SIGKILL && fuse && hidden.size() == 1) {
        EXPECT_EQ(ModeOf(folder.File(hidden[0])) & 077, 0u) << "open to others";
        expected.insert(hidden[0]);
      }
      EXPECT_EQ(Names(folder.path), expected);
      for (const std::string& name : hidden) std::filesystem::remove(folder.File(name));
      if (c.end != SIGKILL) ExpectSettingsOf(run.Modes(), run.initial_modes());
    }
  });
}

// Where Ctrl+Z is a signal (standard input redirected), it stops the
// program with the user's settings back; fg brings the question back in its
// own mode, and the answer is taken.
TEST(Faults, CtrlZStopsTheQuestionAndFgBringsItBack) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", "abc");
  program.dir.Write("out.txt", "old");
  program.options.stdin_file = "/dev/null";
  program.options.stop_message = "\r\n[1]+ Stopped\r\n$ ";
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & (ECHO | ICANON)); }));
  run.Send("\x1a");
  ASSERT_TRUE(run.WaitForStop()) << run.Describe();
  ExpectSettingsOf(run.Modes(), run.initial_modes());
  run.Continue();
  ASSERT_TRUE(run.WaitUntil([&] { return !(run.Modes().c_lflag & (ECHO | ICANON)); }))
      << "the question's mode did not come back";
  EXPECT_TRUE(run.Modes().c_lflag & ISIG) << "standard input redirected: signal keys stay";
  run.Send("y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(program.dir.Read("out.txt"), Widened("abc"));
  EXPECT_NE(run.Screen().find("Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes."),
            std::string::npos)
      << run.Describe();
  ExpectSettingsOf(run.Modes(), run.initial_modes());
}

// A terminal resized while the question waits: the program draws nothing
// for it, still waits, and takes the answer.
TEST(Faults, AResizeWhileTheQuestionWaitsChangesNothing) {
  Program program({"in.txt", "out.txt"});
  program.dir.Write("in.txt", "abc");
  program.dir.Write("out.txt", "old");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForText("(Y/N)?")) << run.Describe();
  run.Pump(100);
  const std::string drawn = run.output();
  for (auto [columns, rows] : {std::pair{40, 10}, std::pair{100, 30}, std::pair{80, 24}}) {
    run.Resize(columns, rows);
    run.Pump(150);
  }
  EXPECT_FALSE(run.exited());
  EXPECT_EQ(run.output(), drawn) << "the program drew something for the resize";
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
  run.Send("y");
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_EQ(program.dir.Read("out.txt"), Widened("abc"));
}

// --- What reaches the terminal --------------------------------------------------

// Escape sequences, BEL and other control characters in a file name are
// shown as glyphs: nothing is cleared, no title is set, no extra bell rings.
TEST(Faults, ControlCharactersInANameAreShownNotObeyed) {
  const std::string name = "\x1b[2J\x1b]0;owned\x07\x1b" "c\x08\x7f\t\r\n\xc2\x9b" "1m.txt";
  const std::string shown = "\u241b[2J\u241b]0;OWNED\u2407\u241bC\u2408\u2421\u2409\u240d\u240a"
                            "\ufffd1M.TXT";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool input_exists;
    std::string line;
  } cases[] = {
      {"the input's name", {name, "out.txt"}, false,
       "Sorry, the input file <" + shown + "> does not exist!"},
      {"the output's name", {"in.txt", name}, true, "The output file <" + shown + "> already exist!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.arguments);
    program.options.Unset("WEXLOR_CODEPAGE");  // the locale's UTF-8: the name as it is
    program.options.before = "keep me\r\n";
    program.dir.Write("in.txt", "abc");
    if (c.input_exists) program.dir.Write(name, "old");
    PtyRun run(program.options);
    ASSERT_TRUE(run.WaitForText(c.input_exists ? "(Y/N)?" : "exist!")) << run.Describe();
    if (c.input_exists) run.Send("n");
    ASSERT_TRUE(run.WaitForExit()) << run.Describe();
    const std::vector<std::string> lines = Lines(run);
    ASSERT_GE(lines.size(), 4u) << run.Describe();
    EXPECT_EQ(lines[0], "keep me");
    EXPECT_EQ(lines[1], kBanner);
    EXPECT_EQ(lines[3], c.line);
    EXPECT_TRUE(run.titles().empty());
    EXPECT_EQ(run.bells().size(), 1u) << "only the program's own beep";
    EXPECT_EQ(run.ExitCode(), c.input_exists ? 254 : 253);
  }
}

// --- Every byte, and broken sequences ---------------------------------------------

// What iconv itself makes of one byte, or U+FFFD when it refuses it: the
// replacement the code page layer promises for a byte it does not define.
std::u16string OneByte(const char* charset, unsigned char byte) {
  iconv_t converter = iconv_open("UTF-16LE", charset);
  char in_byte = static_cast<char>(byte);
  char out[16];
  char* in = &in_byte;
  std::size_t in_left = 1;
  char* at = out;
  std::size_t out_left = sizeof out;
  const bool done = iconv(converter, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1) &&
                    in_left == 0;
  iconv_close(converter);
  if (!done || at == out) return u"\uFFFD";
  std::u16string units;
  for (char* p = out; p + 1 < at; p += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                   static_cast<unsigned char>(p[1]) << 8);
  }
  return units;
}

std::string ConvertQuietly(const std::string& code_page, const std::string& input) {
  TempDir dir;
  dir.Write("in.txt", input);
  const int status = WaitFor(Spawn({WEXLOR_BINARY, "/q", "in.txt", "out.txt"},
                                   {"WEXLOR_CODEPAGE=" + code_page}, dir.path()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << code_page << ": " << status;
  return dir.Read("out.txt");
}

// What Windows' table, as the build made it, has for one byte: U+FFFD for
// a lead byte, which stands alone before the line end.
std::u16string OneByteOfWindows(unsigned number, unsigned char byte) {
  for (const windows_code_pages::Table& table : windows_code_pages::kTables) {
    if (table.number == number) return std::u16string(1, table.single[byte]);
  }
  ADD_FAILURE() << "no table of Windows for " << number;
  return {};
}

// 1252 and 932 as Windows has them (its C1 and private-use bytes), UTF-8 as
// iconv has it.
TEST(Faults, EveryByteValueGivesItsCharacterOrTheReplacement) {
  struct Case {
    const char* code_page;
    const char* charset;
    unsigned windows;
  } cases[] = {{"1252", "CP1252", 1252}, {"65001", "UTF-8", 0}, {"932", "CP932", 932}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    // Each byte on its own line, so that a lead byte stands alone.
    std::string input;
    std::u16string expected;
    for (int value = 0; value < 256; ++value) {
      input += static_cast<char>(value);
      input += '\n';
      const auto byte = static_cast<unsigned char>(value);
      expected += (c.windows != 0 ? OneByteOfWindows(c.windows, byte) : OneByte(c.charset, byte)) +
                  u"\n";
    }
    EXPECT_TRUE(ConvertQuietly(c.code_page, input) == Utf16(expected));
  }
}

// Broken UTF-8: each maximal part that begins no character becomes one
// U+FFFD, inside a block and over a block's end alike.
TEST(Faults, BrokenUtf8GivesOneReplacementForEachBrokenPart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"an encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"an encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"an encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80",
       u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated two of three", "\xE2\x82" "A", u"\uFFFD" "A"},
      {"truncated three of four", "\xF0\x9F\x98" "A", u"\uFFFD" "A"},
      {"a lone continuation byte", "\x80" "A", u"\uFFFD" "A"},
      {"bytes that never occur", "\xFE\xFF", u"\uFFFD\uFFFD"},
      {"a character between the broken parts", "\xE2\x82\xC3\xA9\xF0\x9F", u"\uFFFD\u00E9\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Once near the start, then with every cut through it over the end of
    // the first block, then at the very end of the input.
    // Behind a character of its own: FE FF in front would be a UTF-16 mark.
    std::string input = "|" + c.bytes + "|";
    std::u16string expected = u"|" + c.wide + u"|";
    for (std::size_t before = 1; before <= c.bytes.size(); ++before) {
      const std::size_t to_the_end = 1024 - input.size() % 1024;
      input += std::string(to_the_end - before, '.') + c.bytes + "|";
      expected += std::u16string(to_the_end - before, u'.') + c.wide + u"|";
    }
    input += c.bytes;
    expected += c.wide;
    EXPECT_TRUE(ConvertQuietly("65001", input) == Utf16(expected));
  }
}

// --- Huge inputs --------------------------------------------------------------

// An input beyond 4 GiB, sparse, to the null device: the report line has
// its exact length. This takes a while, so only when asked for.
TEST(HugeInput, BeyondFourGibibytesIsCountedExactly) {
  const char* wanted = std::getenv("WEXLOR_HUGE_TESTS");
  if (wanted == nullptr || std::string(wanted) != "1") {
    GTEST_SKIP() << "set WEXLOR_HUGE_TESTS=1 to convert an input beyond 4 GiB";
  }
  Program program({"/y", "in.bin", "/dev/null"});
  constexpr long long kSize = (4LL << 30) + 1234;
  { std::ofstream(program.dir.File("in.bin")); }
  ASSERT_EQ(truncate(program.dir.File("in.bin").c_str(), kSize), 0);
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit(30 * 60 * 1000)) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 0) << run.Describe();
  EXPECT_EQ(Lines(run).back(), "Input (ASCII) 4294968530 bytes, Output (UNICODE)-1 bytes.");
}

}  // namespace
}  // namespace e2e
