// What a name on the command line reaches: exactly the file it names, or
// none. Characters Windows reserves, links of every kind, a link another
// user planted, names the locale or the code page cannot hold, and paths
// near and beyond the system's limit, each a row run by the real program in
// a pseudo-terminal. After each run every file of the folder is compared,
// its bytes, mode and kind, a link with its target.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folder_listing.h"
#include "help_screen.h"
#include "program_run.h"
#include "pty_harness.h"

namespace e2e {
namespace {

// Removes everything below the folder `fd`, however deep.
void Empty(int fd) {
  for (const std::string& name : EntriesOf(fd)) {
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (inner >= 0) {
      Empty(inner);
      close(inner);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
  }
}

// A path of folders `depth` bytes long: parts of 99 bytes and a shorter
// last one.
std::string DeepPath(std::size_t depth) {
  std::string path;
  while (path.size() < depth) {
    // One byte left would be a slash alone: the last part takes it.
    if (depth - path.size() == 1) {
      path += 'd';
      break;
    }
    if (!path.empty()) path += '/';
    path += std::string(std::min<std::size_t>(depth - path.size(), 99), 'd');
  }
  return path;
}

// Makes the folders of `path` below the folder `root`, part by part.
bool MakeFolders(const std::string& root, const std::string& path) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = 0;
  while (fd >= 0 && at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(at, slash - at);
    const int next = mkdirat(fd, part.c_str(), 0755) == 0
                         ? openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY)
                         : -1;
    close(fd);
    fd = next;
    at = slash + 1;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Writes `bytes` into `path` below the folder `root`, part by part.
void WriteBelow(const std::string& root, const std::string& path, const std::string& bytes) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = 0;
  for (std::size_t slash; fd >= 0 && (slash = path.find('/', at)) != std::string::npos;
       at = slash + 1) {
    const int next = openat(fd, path.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  const int file = openat(fd, path.substr(at).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  close(fd);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
}

// A user for whom the test makes things: no account, only a number that
// owns nothing else on the machine.
constexpr uid_t kPlanter = 65533;
// The user the program runs as where a row asks for another user.
constexpr uid_t kOther = 65534;

std::optional<std::vector<std::string>> AsUser(uid_t user, std::vector<std::string> argv) {
  for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(setpriv, X_OK) == 0) {
      const std::string id = std::to_string(user);
      argv.insert(argv.begin(),
                  {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"});
      return argv;
    }
  }
  return std::nullopt;
}

// Runs `argv` to its end as `user`; true when it ended with status 0.
bool RunAs(uid_t user, const std::vector<std::string>& argv, const std::string& cwd) {
  auto as = AsUser(user, argv);
  if (!as) return false;
  std::string command = "cd '" + cwd + "' &&";
  for (const std::string& word : *as) command += " '" + word + "'";
  return std::system(command.c_str()) == 0;
}

struct Row {
  const char* name;
  std::vector<std::string> arguments;
  // Makes the folder's files; false when the machine cannot.
  std::function<bool(const TempDir&)> setup;
  int status;
  // The screen below the banner; under /q the screen stays empty.
  std::vector<std::string> lines = {};
  // Every file of the folder afterwards; given as a function where it
  // depends on the folder itself.
  std::function<Listing(const TempDir&)> after;
  // WEXLOR_CODEPAGE; empty: the locale's character set, UTF-8.
  std::string code_page = "1252";
  // The program runs as kOther rather than as the test's own user.
  bool other_user = false;
  // Where standard output goes; empty: the terminal.
  std::string stdout_file = {};
  // Typed once the question shows; empty: no question is expected.
  std::string keys = {};
};

const std::string kAbc = "abc";

bool Plain(const TempDir& dir, std::map<std::string, std::string> files) {
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
  return true;
}

std::function<Listing(const TempDir&)> Fixed(Listing listing) {
  return [listing](const TempDir&) { return listing; };
}

void RunRow(const Row& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  if (!row.setup(dir)) {
    ADD_FAILURE() << "the row's files could not be made";
    return;
  }
  Program program(row.arguments);
  program.options.cwd = dir.path();
  if (row.code_page.empty()) {
    program.options.Unset("WEXLOR_CODEPAGE");
    program.options.env.erase(
        std::remove_if(program.options.env.begin(), program.options.env.end(),
                       [](const auto& entry) { return entry.first == "WEXLOR_CODEPAGE"; }),
        program.options.env.end());
  } else {
    program.options.Set("WEXLOR_CODEPAGE", row.code_page);
  }
  if (!row.stdout_file.empty()) program.options.stdout_file = dir.File(row.stdout_file);
  if (row.other_user && geteuid() == 0) {
    auto argv = AsUser(kOther, program.options.argv);
    ASSERT_TRUE(argv) << "no setpriv to run the program as another user";
    program.options.argv = *argv;
  }
  PtyRun run(program.options);
  if (!row.keys.empty()) {
    ASSERT_TRUE(run.WaitForText("Do you want to overwrite it (Y/N)?")) << run.Describe();
    run.Send(row.keys);
  }
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  EXPECT_EQ(run.ExitCode(), row.status) << run.Describe();
  std::vector<std::string> lines = Lines(run);
  const bool quiet = std::find(row.arguments.begin(), row.arguments.end(), "/q") !=
                     row.arguments.end();
  if (quiet) {
    EXPECT_TRUE(lines.empty()) << run.Describe();
  } else {
    ASSERT_GE(lines.size(), 2u) << run.Describe();
    EXPECT_EQ(lines[0], kBanner);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), row.lines)
        << run.Describe();
  }
  // The program's own stand-ins never stay behind, nor do the folder's
  // permissions change.
  chmod(dir.path().c_str(), 0755);
  ExpectListing(ListOf(dir.path()), row.after(dir));
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    Empty(fd);
    close(fd);
  }
}

TEST(Names, EveryNameReachesTheFileItNamesOrNone) {
  const std::string out_abc = Widened(kAbc);
  const std::string written = "Input (ASCII) 3 bytes, Output (UNICODE) 8 bytes.";
  const std::string not_written = "Input (ASCII) 3 bytes, Output (UNICODE)-1 bytes.";
  const Row rows[] = {
      // "*", "?" and a final ":" are characters of a Linux name: the check
      // that the output exists, the question and the open all see the file.
      {.name = "an existing notes: under /q",
       .arguments = {"/q", "in.txt", "notes:"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"notes:", "old"}}); },
       .status = 254,
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"notes:", File(0644, "old")}})},
      {.name = "out: a hard link of the input, in a folder that takes no new file",
       .arguments = {"/y", "in.txt", "out:"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return chmod(d.File("in.txt").c_str(), 0666) == 0 &&
                    link(d.File("in.txt").c_str(), d.File("out:").c_str()) == 0 &&
                    chmod(d.path().c_str(), 0555) == 0;
           },
       .status = 254,
       .lines = {"Sorry, the output file <OUT:> is the input file itself!"},
       .after = Fixed({{"in.txt", File(0666, "abc")}, {"out:", File(0666, "abc")}}),
       .other_user = true},
      {.name = "a*b.txt in, what?.txt out, beside names the patterns would match",
       .arguments = {"a*b.txt", "what?.txt"},
       .setup =
           [](const TempDir& d) {
             return Plain(d, {{"a*b.txt", "abc"}, {"axb.txt", "axb"}, {"whatx.txt", "old"}});
           },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"a*b.txt", File(0644, "abc")},
                       {"axb.txt", File(0644, "axb")},
                       {"whatx.txt", File(0644, "old")},
                       {"what?.txt", File(0644, out_abc)}})},
      {.name = "what?.txt in, an existing a*b.txt out under /q",
       .arguments = {"/q", "what?.txt", "a*b.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"what?.txt", "abc"}, {"a*b.txt", "old"}}); },
       .status = 254,
       .after = Fixed({{"what?.txt", File(0644, "abc")}, {"a*b.txt", File(0644, "old")}})},
      {.name = "what?.txt in, an existing a*b.txt out under /y",
       .arguments = {"/y", "what?.txt", "a*b.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"what?.txt", "abc"}, {"a*b.txt", "old"}}); },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"what?.txt", File(0644, "abc")}, {"a*b.txt", File(0644, out_abc)}})},

      // Links lead to the file they name.
      {.name = "a link to a file in another folder",
       .arguments = {"/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             if (mkdir(d.File("keep").c_str(), 0755) != 0) return false;
             d.Write("keep/target.txt", "old");
             return chmod(d.File("keep/target.txt").c_str(), 0640) == 0 &&
                    symlink("keep/target.txt", d.File("out.txt").c_str()) == 0;
           },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("keep/target.txt")},
                       {"keep", Folder(0755)},
                       {"keep/target.txt", File(0640, out_abc)}})},
      {.name = "a link to a file, under /q: the file exists",
       .arguments = {"/q", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"target.txt", "old"}});
             return symlink("target.txt", d.File("out.txt").c_str()) == 0;
           },
       .status = 254,
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("target.txt")},
                       {"target.txt", File(0644, "old")}})},
      {.name = "a link to a file, answered Y: the question names the link",
       .arguments = {"in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"target.txt", "old"}});
             return symlink("target.txt", d.File("out.txt").c_str()) == 0;
           },
       .status = 0,
       .lines = {"The output file <OUT.TXT> already exist!", "Do you want to overwrite it (Y/N)?",
                 written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("target.txt")},
                       {"target.txt", File(0644, out_abc)}}),
       .keys = "y"},
      {.name = "a link to /dev/null",
       .arguments = {"/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return symlink("/dev/null", d.File("out.txt").c_str()) == 0;
           },
       .status = 0,
       .lines = {not_written},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"out.txt", Link("/dev/null")}})},
      {.name = "a dangling link, under /q",
       .arguments = {"/q", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return symlink("made.txt", d.File("out.txt").c_str()) == 0;
           },
       .status = 0,
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("made.txt")},
                       {"made.txt", File(0644, out_abc)}})},
      {.name = "a loop of links",
       .arguments = {"/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return symlink("loop.txt", d.File("out.txt").c_str()) == 0 &&
                    symlink("out.txt", d.File("loop.txt").c_str()) == 0;
           },
       .status = 253,
       .lines = {not_written, CouldNotWrite("OUT.TXT"), "Reason: its links lead round in a loop."},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("loop.txt")},
                       {"loop.txt", Link("out.txt")}})},
      {.name = "a link into a folder that does not exist",
       .arguments = {"/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return symlink("gone/out.txt", d.File("out.txt").c_str()) == 0;
           },
       .status = 253,
       .lines = {not_written, CouldNotWrite("OUT.TXT"),
                 "Reason: a folder on its way does not exist."},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"out.txt", Link("gone/out.txt")}})},
      // Another user's link in a sticky folder open to everyone is not
      // followed, neither as output nor as input.
      {.name = "an output link planted by another user in a sticky folder",
       .arguments = {"/y", "in.txt", "public/out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"target.txt", "old"}});
             return chmod(d.path().c_str(), 0755) == 0 &&
                    mkdir(d.File("public").c_str(), 0777) == 0 &&
                    chmod(d.File("public").c_str(), 01777) == 0 &&
                    RunAs(kPlanter, {"ln", "-s", "../target.txt", "public/out.txt"}, d.path());
           },
       .status = 253,
       .lines = {not_written, CouldNotWrite("PUBLIC/OUT.TXT"), "Reason: permission denied."},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"target.txt", File(0644, "old")},
                       {"public", Folder(01777)},
                       {"public/out.txt", Link("../target.txt")}})},
      {.name = "an input link planted by another user in a sticky folder",
       .arguments = {"/y", "public/in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"secret.txt", "abc"}});
             return chmod(d.path().c_str(), 0755) == 0 &&
                    mkdir(d.File("public").c_str(), 0777) == 0 &&
                    chmod(d.File("public").c_str(), 01777) == 0 &&
                    RunAs(kPlanter, {"ln", "-s", "../secret.txt", "public/in.txt"}, d.path());
           },
       .status = 253,
       .lines = {DoesNotExist("PUBLIC/IN.TXT"), "Reason: permission denied."},
       .after = Fixed({{"secret.txt", File(0644, "abc")},
                       {"public", Folder(01777)},
                       {"public/in.txt", Link("../secret.txt")}})},
      {.name = "a link of the sticky folder's owner",
       .arguments = {"/y", "in.txt", "public/out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"target.txt", "old"}});
             return chmod(d.path().c_str(), 0755) == 0 &&
                    mkdir(d.File("public").c_str(), 0777) == 0 &&
                    chown(d.File("public").c_str(), kPlanter, kPlanter) == 0 &&
                    chmod(d.File("public").c_str(), 01777) == 0 &&
                    RunAs(kPlanter, {"ln", "-s", "../target.txt", "public/out.txt"}, d.path());
           },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"target.txt", File(0644, out_abc)},
                       {"public", Folder(01777)},
                       {"public/out.txt", Link("../target.txt")}})},
      {.name = "the program's own user's link in a sticky folder",
       .arguments = {"/y", "in.txt", "public/out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"target.txt", "old"}});
             return chmod(d.path().c_str(), 0777) == 0 &&
                    chmod(d.File("target.txt").c_str(), 0666) == 0 &&
                    mkdir(d.File("public").c_str(), 0777) == 0 &&
                    chmod(d.File("public").c_str(), 01777) == 0 &&
                    RunAs(kOther, {"ln", "-s", "../target.txt", "public/out.txt"}, d.path());
           },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"target.txt", File(0666, out_abc)},
                       {"public", Folder(01777)},
                       {"public/out.txt", Link("../target.txt")}}),
       .other_user = true},
      // A file reached through /proc is written where it is, as the
      // shell's redirection made it; the links stay. (The same path as
      // /dev/stdout's, without putting the system's own link at stake.)
      {.name = "a link to /proc/self/fd/1, standard output redirected to a file",
       .arguments = {"/q", "/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             d.Write("in.txt", "abc");
             return symlink("/proc/self/fd/1", d.File("out.txt").c_str()) == 0;
           },
       .status = 0,
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", Link("/proc/self/fd/1")},
                       {"f", File(0644, out_abc)}}),
       .stdout_file = "f"},
      // Another name of a hard-linked output keeps the old text.
      {.name = "a hard-linked output",
       .arguments = {"/y", "in.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             Plain(d, {{"in.txt", "abc"}, {"out.txt", "old"}});
             return link(d.File("out.txt").c_str(), d.File("other.txt").c_str()) == 0;
           },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"out.txt", File(0644, out_abc)},
                       {"other.txt", File(0644, "old")}})},

      // Names are never changed on the way: a name the locale's character
      // set or the code page cannot hold names no file.
      {.name = "an undecodable output name beside the name of its U+FFFD",
       .arguments = {"/y", "in.txt", "report\xE9.txt"},
       .setup =
           [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"report\xEF\xBF\xBD.txt", "old"}}); },
       .status = 253,
       .lines = {CouldNotWrite("REPORT?.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"report\xEF\xBF\xBD.txt", File(0644, "old")}}),
       .code_page = ""},
      {.name = "an undecodable input name beside the name of its U+FFFD",
       .arguments = {"/y", "report\xE9.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             return Plain(d, {{"report\xE9.txt", "abc"}, {"report\xEF\xBF\xBD.txt", "xyz"}});
           },
       .status = 253,
       .lines = {DoesNotExist("REPORT?.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"report\xE9.txt", File(0644, "abc")},
                       {"report\xEF\xBF\xBD.txt", File(0644, "xyz")}}),
       .code_page = ""},
      {.name = "\u015Cecret.txt out beside Secret.txt, in 1252",
       .arguments = {"/y", "in.txt", "\u015Cecret.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"Secret.txt", "old"}}); },
       .status = 253,
       .lines = {CouldNotWrite("?ECRET.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"Secret.txt", File(0644, "old")}})},
      {.name = "\u015Cecret.txt in beside Secret.txt, in 1252",
       .arguments = {"/y", "\u015Cecret.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             return Plain(d, {{"\u015Cecret.txt", "abc"}, {"Secret.txt", "xyz"}});
           },
       .status = 253,
       .lines = {DoesNotExist("?ECRET.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"\u015Cecret.txt", File(0644, "abc")}, {"Secret.txt", File(0644, "xyz")}})},
      {.name = "r\u00E9sum\u00E9.txt out beside resume.txt, in 932",
       .arguments = {"/y", "in.txt", "r\u00E9sum\u00E9.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"resume.txt", "old"}}); },
       .status = 253,
       .lines = {CouldNotWrite("R?SUM?.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"resume.txt", File(0644, "old")}}),
       .code_page = "932"},
      {.name = "r\u00E9sum\u00E9.txt in beside resume.txt, in 932",
       .arguments = {"/y", "r\u00E9sum\u00E9.txt", "out.txt"},
       .setup =
           [](const TempDir& d) {
             return Plain(d, {{"r\u00E9sum\u00E9.txt", "abc"}, {"resume.txt", "xyz"}});
           },
       .status = 253,
       .lines = {DoesNotExist("R?SUM?.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"r\u00E9sum\u00E9.txt", File(0644, "abc")},
                       {"resume.txt", File(0644, "xyz")}}),
       .code_page = "932"},
      // Quotes the command line cannot carry are not dropped: "a.txt is
      // not a.txt.
      {.name = "\"a.txt out beside a.txt",
       .arguments = {"/y", "in.txt", "\"a.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"a.txt", "old"}}); },
       .status = 253,
       .lines = {CouldNotWrite("?A.TXT"), "Reason: the code page cannot hold the name as it was typed."},
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"a.txt", File(0644, "old")}})},
      // A name the code page holds is used as it is.
      {.name = "caf\u00E9.txt out, in 1252",
       .arguments = {"/y", "in.txt", "caf\u00E9.txt"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"cafe.txt", "old"}}); },
       .status = 0,
       .lines = {written},
       .after = Fixed({{"in.txt", File(0644, "abc")},
                       {"cafe.txt", File(0644, "old")},
                       {"caf\u00E9.txt", File(0644, out_abc)}})},
      // A full-width solidus and Y is a name, not the Y switch it would
      // become by a best fit: a third name, refused before anything is
      // touched (as /y the output would have been converted).
      {.name = "\uFF0F\uFF59 among the arguments, in 1252",
       .arguments = {"/q", "in.txt", "out.txt", "\uFF0F\uFF59"},
       .setup = [](const TempDir& d) { return Plain(d, {{"in.txt", "abc"}, {"out.txt", "old"}}); },
       .status = 255,
       .after = Fixed({{"in.txt", File(0644, "abc")}, {"out.txt", File(0644, "old")}})},
  };
  for (const Row& row : rows) RunRow(row);

  // Paths near and beyond the system's limit of 4096 bytes: the output is
  // made and replaced in its folder, whatever the length of the path. In a
  // folder 4080 bytes deep the output's own path fits the limit, a hidden
  // name beside it would not.
  const std::string name = "out.txt";
  for (const std::size_t depth : {4000u, 4080u, 5000u}) {
    for (const bool existing : {true, false}) {
      const std::string folder = DeepPath(depth);
      const std::string out = folder + "/" + name;
      Listing after{{"in.txt", File(0644, "abc")}, {out, File(0644, out_abc)}};
      for (std::size_t end = folder.find('/'); end != std::string::npos;
           end = folder.find('/', end + 1)) {
        after[folder.substr(0, end)] = Folder(0755);
      }
      after[folder] = Folder(0755);
      const std::string title = std::string(existing ? "an existing" : "a new") +
                                " output in a folder " + std::to_string(depth) + " bytes deep";
      RunRow({.name = title.c_str(),
              .arguments = {"/y", "in.txt", out},
              .setup =
                  [&](const TempDir& d) {
                    d.Write("in.txt", "abc");
                    if (!MakeFolders(d.path(), folder)) return false;
                    if (existing) WriteBelow(d.path(), out, "old");
                    return true;
                  },
              .status = 0,
              .lines = {written},
              .after = Fixed(after)});
    }
  }
}

// The system's own /dev/stdout, a link into /proc: the output goes into the
// file the shell redirected standard output to, and the link stays. Should
// a broken program replace it all the same, the link is put back.
TEST(Names, DevStdoutIsWrittenWhereItLeads) {
  struct stat before {};
  if (lstat("/dev/stdout", &before) != 0 || !S_ISLNK(before.st_mode)) {
    GTEST_SKIP() << "/dev/stdout is no link here";
  }
  char target[256];
  const ssize_t length = readlink("/dev/stdout", target, sizeof target - 1);
  ASSERT_GT(length, 0);
  target[length] = '\0';
  TempDir dir;
  dir.Write("in.txt", "abc");
  Program program({"/q", "/y", "in.txt", "/dev/stdout"});
  program.options.cwd = dir.path();
  program.options.stdout_file = dir.File("f");
  PtyRun run(program.options);
  ASSERT_TRUE(run.WaitForExit()) << run.Describe();
  struct stat after {};
  const bool kept = lstat("/dev/stdout", &after) == 0 && S_ISLNK(after.st_mode);
  if (!kept && geteuid() == 0) {
    unlink("/dev/stdout");
    EXPECT_EQ(symlink(target, "/dev/stdout"), 0) << "/dev/stdout could not be put back";
  }
  EXPECT_TRUE(kept) << "/dev/stdout was replaced";
  EXPECT_EQ(run.ExitCode(), 0);
  ExpectListing(ListOf(dir.path()),
                {{"in.txt", File(0644, "abc")}, {"f", File(0644, Widened("abc"))}});
}

}  // namespace
}  // namespace e2e
