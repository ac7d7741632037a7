// The program under faults: devices and disks that refuse data, files it
// may not touch, an input that changes under it, signals at every stage,
// names and bytes meant to upset a terminal. Whatever happens, the status
// tells of a failure, an earlier output is never lost to a conversion that
// did not complete, no file of the program's own is left behind, and the
// terminal gets its settings back.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_probe.h"
#include "program_run.h"
#include "pty_harness.h"

extern char** environ;

namespace e2e {
namespace {

const std::string kBanner = "Wexlor Version 1.0 - Convert text file from ASCII to UNICODE.";

// What an ASCII text becomes: the mark, then each byte as one code unit.
std::string Widened(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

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
  ASSERT_EQ(lines.size(), 4u) << run.Describe();
  // The mark already fails, and nothing is written, or read, after a
  // failed write; the first block was read before the output was opened.
  EXPECT_EQ(lines[2], "Input (ASCII) 9 bytes, Output (UNICODE)-1 bytes.");
  EXPECT_EQ(lines[3], "Sorry, the output file </DEV/FULL> could not be written completely!");
  EXPECT_EQ(run.bells().size(), 1u);
  EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt"}));
}

// A disk that fills up under the conversion: the writes beyond a size limit
// fail as they do on a full disk. The earlier output stays as it was and
// nothing of the new one is left.
TEST(Faults, AFullDiskKeepsTheEarlierOutput) {
  Program program({});
  program.dir.Write("in.txt", std::string(100000, 'x'));
  program.dir.Write("out.txt", "old");
  // The limit's signal ignored, so that a write beyond it fails instead.
  program.options.argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"",
                          WEXLOR_BINARY, "/y", "in.txt", "out.txt"};
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), 253);
  const std::vector<std::string> lines = Lines(run);
  ASSERT_EQ(lines.size(), 4u) << run.Describe();
  EXPECT_EQ(lines[2].rfind("Input (ASCII) ", 0), 0u);
  EXPECT_EQ(lines[3], "Sorry, the output file <OUT.TXT> could not be written completely!");
  EXPECT_EQ(program.dir.Read("out.txt"), "old");
  EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));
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
    ASSERT_EQ(lines.size(), c.message.empty() ? 3u : 4u) << run.Describe();
    EXPECT_EQ(lines[2], c.report);
    if (!c.message.empty()) {
      EXPECT_EQ(lines[3], c.message);
    }
    EXPECT_EQ(run.bells().size(), c.message.empty() ? 0u : 1u);
    const std::string path = program.dir.File(out);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0 ? program.dir.Read(out) : "<none>", c.after);
    EXPECT_EQ(Names(program.dir.File(c.output)), before);
    chmod(program.dir.File("closed").c_str(), 0755);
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
// and SIGKILL do, and leave the earlier output and nothing else. Each
// signal is sent while the program is stopped in the middle of its reading,
// so that it arrives during the conversion.
TEST(Faults, SignalsDuringAConversion) {
  struct Case {
    const char* name;
    int signal;    // 0: Ctrl+C typed
    bool redirected;  // standard input from /dev/null: Ctrl+C is a signal
    int end;       // the signal that ends the program; 0: it completes
  } cases[] = {
      {"SIGINT", SIGINT, false, 0},
      {"Ctrl+C typed, a key like any other", 0, false, 0},
      {"Ctrl+C typed, the signal", 0, true, 0},
      {"SIGTERM", SIGTERM, false, SIGTERM},
      {"SIGTERM, input redirected", SIGTERM, true, SIGTERM},
      {"SIGKILL", SIGKILL, false, SIGKILL},
  };
  constexpr long long kSize = 32 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"/y", "in.txt", "out.txt"});
    // A long conversion, at the lowest priority: the other tests go on
    // beside it undisturbed.
    program.options.argv.insert(program.options.argv.begin(), {"nice", "-n", "19"});
    { std::ofstream(program.dir.File("in.txt")); }
    ASSERT_EQ(truncate(program.dir.File("in.txt").c_str(), kSize), 0);
    program.dir.Write("out.txt", "old");
    if (c.redirected) program.options.stdin_file = "/dev/null";
    PtyRun run(program.options);
    ASSERT_TRUE(StopWhileReading(run, program.dir.path(), program.dir.File("in.txt"), kSize))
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
      ASSERT_TRUE(InTheForeground(ProgramIn(program.dir.path())));
      run.Send("\x03");
      // Still reading after the key: it did not end the conversion.
      ASSERT_TRUE(StopWhileReading(run, program.dir.path(), program.dir.File("in.txt"), kSize))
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
      EXPECT_EQ(std::filesystem::file_size(program.dir.File("out.txt")), 67108866u);
    } else {
      EXPECT_EQ(run.TermSignal(), c.end);
      EXPECT_EQ(program.dir.Read("out.txt"), "old");
    }
    EXPECT_EQ(Names(program.dir.path()), (std::set<std::string>{"in.txt", "out.txt"}));
    if (c.end != SIGKILL) ExpectSettingsOf(run.Modes(), run.initial_modes());
  }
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

TEST(Faults, EveryByteValueGivesItsCharacterOrTheReplacement) {
  struct Case {
    const char* code_page;
    const char* charset;
  } cases[] = {{"1252", "CP1252"}, {"65001", "UTF-8"}, {"932", "CP932"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    // Each byte on its own line, so that a lead byte stands alone.
    std::string input;
    std::u16string expected;
    for (int value = 0; value < 256; ++value) {
      input += static_cast<char>(value);
      input += '\n';
      expected += OneByte(c.charset, static_cast<unsigned char>(value)) + u"\n";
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
