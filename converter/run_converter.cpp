// The main procedure: help screen or conversion, the checks in their fixed
// order, the conversation with the user, and the exit status.
//
// - The help switch is an argument that begins with /?, /H, -? or -H once
//   upper-cased, or is --help; an argument such as /yard/notes.txt or
//   /home/me/in.txt (a slash and a second slash) is a path, not a switch: on
//   Linux "/" starts every absolute path.
// - The overwrite question is asked only when its text can be seen:
//   ConsoleShowsText (the output handle has a screen buffer). Otherwise, as
//   under /q, the program beeps and declines without reading a key.
// - A missing input and an incomplete conversion end with StatusFailed (-3);
//   the latter also prints a line naming the file. The same file given as
//   input and output (also through a link) is refused with StatusDeclined
//   before anything is touched; a file index of 0 counts as unknown in that
//   check (volumes without indexes). The conversion compares the open files
//   again (ConversionOutcome::SameFile), with the same line and status.
// - File names from the command line are taken only when they come back from
//   the code page as typed (NameToAnsi: WC_NO_BEST_FIT_CHARS, the default-
//   character check, then the round trip); otherwise the input counts as
//   missing and the output is refused before anything is read. Switches are
//   read without best fits too.
// - Where the shell expands wildcards before the program starts (not under
//   Windows name rules), a third file name is refused before anything is
//   looked at: "*.txt out/" would otherwise convert the first match over the
//   second. Under Windows rules it is ignored.
// - "--version" alone shows the banner's two lines, the version and the
//   copyright, and ends with StatusOk.
// - A failure line is followed, unless quiet, by a line with its cause: the
//   system's code for the call that failed (GetLastError), told in the
//   program's own words (CauseOf), or what the program itself found (a
//   folder, a name the code page cannot hold).
#include "converter/run_converter.h"

#include <new>
#include <optional>
#include <string>

#include "converter/ask_overwrite.h"
#include "converter/banner.h"
#include "converter/convert.h"
#include "converter/file_channel.h"
#include "support/command_line.h"
#include "support/console.h"
#include "support/text.h"

namespace {

void Beep(System& system) { system.api.MessageBeep(win::MB_SIMPLE_BEEP); }

// The error mode under which every file call runs, so that the system never
// stops the run with a dialog of its own.
class QuietFileErrors {
 public:
  explicit QuietFileErrors(win::Platform& api)
      : api_(api),
        previous_(api.SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX)) {}
  ~QuietFileErrors() { api_.SetErrorMode(previous_); }
  QuietFileErrors(const QuietFileErrors&) = delete;
  QuietFileErrors& operator=(const QuietFileErrors&) = delete;

 private:
  win::Platform& api_;
  win::UINT previous_;
};

// Without best fits: a full-width solidus and Y must not become the Y
// switch.
NarrowText UpperNarrow(System& system, const WideText& text) {
  return WideToAnsiExactly(system.api, UpperCase(system.api, text));
}

// An argument such as /yard/old.txt or /home/me/in.txt (a slash and a
// second one after it) is a path on this system, not a switch with a tail.
bool IsPath(std::string_view upper) {
  return !upper.empty() && upper[0] == '/' && upper.find('/', 1) != std::string_view::npos;
}

NarrowText SwitchName(std::string_view upper) {
  if (upper.empty() || (upper[0] != '/' && upper[0] != '-')) return {};
  if (upper.size() < 2 || IsPath(upper)) return {};
  return NarrowText(1, upper[1]);
}

// The help switch is an argument of its own, as people type it: /?, /h,
// /help, -h, -Help and --help. Searching the whole command tail would find
// "/H" in every path below /home and "-H" in my-help.txt.
bool IsHelpRequested(System& system) {
  for (int n = 1;; ++n) {
    WideText argument = CommandArg(system, n);
    if (argument.empty()) return false;
    const NarrowText upper = UpperNarrow(system, argument);
    if (upper == "--HELP") return true;
    const NarrowText name = SwitchName(upper);
    if (name == "?" || name == "H") return true;
  }
}

// What a search for a name found: a file, a folder, or nothing and the
// system's code for why.
struct Found {
  bool file = false;
  bool folder = false;
  win::DWORD error = 0;
};

// One answer per name: a name that names no file here (NamesNoFile) does
// not exist, and the open refuses it alike.
Found LookUp(System& system, const WideText& name) {
  if (name.empty()) return {};
  if (NamesNoFile(system.api, name)) return {false, false, win::ERROR_INVALID_NAME};
  WideText terminated = name;
  win::WIN32_FIND_DATAW found{};
  win::HANDLE search;
  win::DWORD error = 0;
  {
    QuietFileErrors quiet(system.api);
    system.api.SetLastError(0);
    search = system.api.FindFirstFileW(terminated.c_str(), &found);
    if (search == win::INVALID_HANDLE_VALUE) error = system.api.GetLastError();
  }
  if (search == win::INVALID_HANDLE_VALUE) return {false, false, error};
  system.api.FindClose(search);
  const bool folder = (found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {!folder && (found.dwFileAttributes & win::FILE_ATTRIBUTE_VOLUME_LABEL) == 0, folder, 0};
}

bool FileExists(System& system, const WideText& name) { return LookUp(system, name).file; }

// The cause of a failure in the program's words: the system's code for the
// call that failed; empty for none, and for a missing file, which the line
// before already says.
std::string CauseOf(win::DWORD error) {
  switch (error) {
    case win::ERROR_SUCCESS:
    case win::ERROR_FILE_NOT_FOUND:
      return {};
    case win::ERROR_PATH_NOT_FOUND:
      return "a folder on its way does not exist";
    case win::ERROR_ACCESS_DENIED:
      return "permission denied";
    case win::ERROR_DISK_FULL:
      return "no space is left on the disk, or the file size limit is reached";
    case win::ERROR_WRITE_PROTECT:
      return "the disk is read-only";
    case win::ERROR_BROKEN_PIPE:
    case win::ERROR_NO_DATA:
    case win::ERROR_PIPE_NOT_CONNECTED:
      return "the program reading the pipe has ended";
    case win::ERROR_SHARING_VIOLATION:
      return "another program is using the file";
    case win::ERROR_READ_FAULT:
    case win::ERROR_WRITE_FAULT:
      return "the device reported an input/output error";
    case win::ERROR_NOT_READY:
      return "the device is not ready";
    case win::ERROR_SEEK:
    case win::ERROR_SEEK_ON_DEVICE:
      return "the device cannot go back to its start";
    case win::ERROR_INVALID_NAME:
      return "the name is no valid file name";
    case win::ERROR_FILENAME_EXCED_RANGE:
      return "the name is too long";
    case win::ERROR_CANT_RESOLVE_FILENAME:
      return "its links lead round in a loop";
    case win::ERROR_TOO_MANY_OPEN_FILES:
      return "too many files are open";
    case win::ERROR_NOT_ENOUGH_MEMORY:
      return "not enough memory";
    case win::ERROR_INVALID_HANDLE:
      return "it names a descriptor the program was not given";
    case win::ERROR_FILE_EXISTS:
      return "another file took its name meanwhile";
    case win::ERROR_NOT_SUPPORTED:
      return "the file system does not support it";
    default:
      return "system error " + std::to_string(error);
  }
}

// A character the code page lacks, bytes that were no character, a quote
// the command line could not carry: the name is not the one typed.
constexpr std::string_view kNotInCodePage = "the code page cannot hold the name as it was typed";

// A file name from the command line. A name the code page cannot hold as it
// was typed (a character it lacks, bytes that were no characters at all)
// is kept only to be shown: it names no file, and never another one. "-"
// is standard input or output.
struct FileName {
  NarrowText text;
  bool held = false;
  bool standard = false;
};

// The identity of the file a name reaches, or standard input's or output's;
// nothing when it cannot be looked at.
std::optional<win::BY_HANDLE_FILE_INFORMATION> Identity(System& system, const FileName& name,
                                                        FileAccess access) {
  win::BY_HANDLE_FILE_INFORMATION info{};
  QuietFileErrors quiet(system.api);
  if (name.standard) {
    const win::HANDLE handle = StandardHandle(system.api, access);
    if (handle == win::INVALID_HANDLE_VALUE ||
        system.api.GetFileInformationByHandle(handle, &info) == win::FALSE) {
      return std::nullopt;
    }
    return info;
  }
  const WideText wide = AnsiToWide(system.api, name.text);
  win::HANDLE file = system.api.CreateFileW(wide.c_str(), 0,
                                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                            win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, 0);
  if (file == win::INVALID_HANDLE_VALUE) return std::nullopt;
  const bool known = system.api.GetFileInformationByHandle(file, &info) != win::FALSE;
  system.api.CloseHandle(file);
  if (!known) return std::nullopt;
  return info;
}

// Whether the input and the output are the same file (a hard or symbolic
// link counts, and so does standard input or output redirected to it).
// When either cannot be looked at, they are taken as different files.
bool SameFile(System& system, const FileName& in, const FileName& out) {
  const auto first = Identity(system, in, FileAccess::Read);
  if (!first) return false;
  const auto second = Identity(system, out, FileAccess::Write);
  if (!second) return false;
  // Some volumes give every file the index 0: that tells nothing.
  for (const auto& one : {*first, *second}) {
    if (one.nFileIndexHigh == 0 && one.nFileIndexLow == 0) return false;
  }
  return first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

// Whether a name is a FIFO (or another pipe), looked at without opening it
// for reading or writing, which would act on its other end.
bool IsPipe(System& system, const WideText& name) {
  QuietFileErrors quiet(system.api);
  const win::HANDLE file = system.api.CreateFileW(
      name.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING,
      win::FILE_ATTRIBUTE_NORMAL, 0);
  if (file == win::INVALID_HANDLE_VALUE) return false;
  const bool pipe = system.api.GetFileType(file) == win::FILE_TYPE_PIPE;
  system.api.CloseHandle(file);
  return pipe;
}

// What standard input or output is to the program.
enum class Standard { Missing, Console, Usable };

Standard StandardKind(System& system, FileAccess access) {
  const win::HANDLE handle = StandardHandle(system.api, access);
  if (handle == win::INVALID_HANDLE_VALUE) return Standard::Missing;
  win::DWORD mode = 0;
  return system.api.GetConsoleMode(handle, &mode) != win::FALSE ? Standard::Console
                                                               : Standard::Usable;
}

std::string Shown(System& system, const NarrowText& name) {
  return "<" + UpperCase(system.api, std::string_view(name)) + ">";
}

FileName TakeName(System& system, const WideText& argument) {
  if (std::optional<NarrowText> exact = NameToAnsi(system.api, argument)) {
    return {*exact, true, IsStandardName(*exact)};
  }
  NarrowText shown = WideToAnsiExactly(system.api, argument);
  return {shown.empty() ? NarrowText("?") : shown, false, false};
}

// One run: what the command line said, and what the checks have looked at
// so far (each check looks once, in its turn, and later steps use it).
struct Run {
  explicit Run(System& platform) : system(platform) {}

  System& system;
  FileName in;
  FileName out;
  bool quiet = false;
  bool overwrite = false;
  // The first file name after the two, and whether there was one.
  FileName extra;
  bool too_many = false;
  WideText in_wide;
  WideText out_wide;
  Standard in_standard = Standard::Usable;
  // An output file that exists under its name (no standard output, and
  // no folder), which the question is about.
  bool out_exists = false;
  // What the output's name had when it was checked, which the conversion's
  // open must find again.
  CheckedName checked_out;
  // Why the check that refused did, for the line after its own; empty when
  // its line says all.
  std::string cause;
};

// A run ended with a beep, then, unless quiet, the line
// `before` + the shown name + `after`, and the status.
struct Refusal {
  std::string_view before;
  FileName Run::*name;
  std::string_view after;
  std::int32_t status;
};

std::int32_t Refuse(Run& run, const Refusal& refusal) {
  Beep(run.system);
  if (!run.quiet) {
    ConsolePrintLine(run.system, std::string(refusal.before) +
                                     Shown(run.system, (run.*refusal.name).text) +
                                     std::string(refusal.after));
    if (!run.cause.empty()) ConsolePrintLine(run.system, "Reason: " + run.cause + ".");
  }
  return refusal.status;
}

// The wildcard a shell expanded leaves more names than two: the second of
// them is not the output meant.
bool TooManyNames(Run& run) { return run.too_many && !run.system.api.WindowsNameRules(); }

// "-" is standard input as it was given, which must be no terminal: keys
// typed are not a text to convert, and the terminal answers the question.
bool InputMissing(Run& run) {
  if (!run.in.held) {
    run.cause = kNotInCodePage;
    return true;
  }
  if (run.in.standard) {
    run.in_standard = StandardKind(run.system, FileAccess::Read);
    if (run.in_standard != Standard::Missing) return false;
    run.cause = "standard input is closed";
    return true;
  }
  const Found found = LookUp(run.system, run.in_wide);
  if (found.file) return false;
  run.cause = found.folder ? "it is a folder" : CauseOf(found.error);
  return true;
}

bool InputIsTerminal(Run& run) { return run.in_standard == Standard::Console; }

// Nothing is read, made or replaced for a name that names no file.
bool OutputNamesNoFile(Run& run) {
  if (run.out.held) return false;
  run.cause = kNotInCodePage;
  return true;
}

// UTF-16 on a terminal is unreadable.
bool OutputIsTerminal(Run& run) {
  return run.out.standard && StandardKind(run.system, FileAccess::Write) == Standard::Console;
}

// Standard output and a FIFO are written as they stand, nothing in them
// overwritten: no question. Either may still be the input itself.
bool OutputIsInput(Run& run) {
  run.out_exists = !run.out.standard && FileExists(run.system, run.out_wide);
  run.checked_out.existed = run.out_exists;
  if (run.out_exists) {
    if (const auto identity = Identity(run.system, run.out, FileAccess::Write)) {
      run.checked_out.identity = *identity;
    }
  }
  return (run.out.standard || run.out_exists) && SameFile(run.system, run.in, run.out);
}

struct Check {
  bool (*refuses)(Run& run);
  Refusal refusal;
};

// The checks before anything is read, made or replaced, in the order they
// are made; the first that refuses ends the run.
constexpr Check kChecks[] = {
    {TooManyNames,
     {"Sorry, the file name ", &Run::extra, " is one too many: give InFile and OutFile only!",
      StatusUsage}},
    {InputMissing, {"Sorry, the input file ", &Run::in, " does not exist!", StatusFailed}},
    {InputIsTerminal, {"Sorry, standard input ", &Run::in, " is a terminal!", StatusFailed}},
    {OutputNamesNoFile,
     {"Sorry, the output file ", &Run::out, " could not be written completely!", StatusFailed}},
    {OutputIsTerminal, {"Sorry, standard output ", &Run::out, " is a terminal!", StatusFailed}},
    {OutputIsInput,
     {"Sorry, the output file ", &Run::out, " is the input file itself!", StatusDeclined}},
};

struct Failure {
  ConversionOutcome outcome;
  Refusal refusal;
};

// A conversion that did not complete.
constexpr Failure kFailures[] = {
    {ConversionOutcome::InputFailed,
     {"Sorry, the input file ", &Run::in, " could not be read completely!", StatusFailed}},
    {ConversionOutcome::AlreadyWide,
     {"Sorry, the input file ", &Run::in, " is UTF-16 text already!", StatusFailed}},
    {ConversionOutcome::SameFile,
     {"Sorry, the output file ", &Run::out, " is the input file itself!", StatusDeclined}},
    {ConversionOutcome::OutputFailed,
     {"Sorry, the output file ", &Run::out, " could not be written completely!", StatusFailed}},
};

}  // namespace

std::int32_t RunConverter(System& system) {
  Run run(system);

  if (system.command_tail.empty()) {
    ShowBanner(system, 1);
    return StatusOk;
  }
  if (IsHelpRequested(system)) {
    ShowBanner(system, 1);
    return StatusUsage;
  }
  if (UpperNarrow(system, CommandArg(system, 1)) == "--VERSION" &&
      CommandArg(system, 2).empty()) {
    ShowBanner(system, 2);
    return StatusOk;
  }

  const WideText quiet_switch = AnsiToWide(system.api, "Q");
  const WideText overwrite_switch = AnsiToWide(system.api, "Y");
  for (int i = 1;; ++i) {
    WideText argument = CommandArg(system, i);
    if (argument.empty()) break;
    WideText name = AnsiToWide(system.api, SwitchName(UpperNarrow(system, argument)));
    if (name == quiet_switch) {
      run.quiet = true;
    } else if (name == overwrite_switch) {
      run.overwrite = true;
    } else if (run.in.text.empty()) {
      run.in = TakeName(system, argument);
    } else if (run.out.text.empty()) {
      run.out = TakeName(system, argument);
    } else if (!run.too_many) {
      run.extra = TakeName(system, argument);
      run.too_many = true;
    }
  }

  if (run.in.text.empty() || run.out.text.empty()) {
    Beep(system);
    if (!run.quiet) ShowBanner(system, 1);
    return StatusUsage;
  }
  if (!run.quiet) ShowBanner(system, 2);

  run.in_wide = AnsiToWide(system.api, run.in.text);
  run.out_wide = AnsiToWide(system.api, run.out.text);
  for (const Check& check : kChecks) {
    if (check.refuses(run)) return Refuse(run, check.refusal);
  }

  if (run.out_exists && !run.overwrite && !IsPipe(system, run.out_wide)) {
    // A question that nobody can read cannot be answered knowingly: a key
    // typed for something else must not decide it.
    if (run.quiet || !ConsoleShowsText(system)) {
      // A log still tells why nothing was converted.
      if (!run.quiet && system.console.PlainLines) {
        ConsolePrintLine(system,
                         "The output file " + Shown(system, run.out.text) + " already exist!");
      }
      Beep(system);
      return StatusDeclined;
    }
    ConsolePrintLine(system, "The output file " + Shown(system, run.out.text) + " already exist!");
    ConsolePrintLine(system, "Do you want to overwrite it (Y/N)?");
    if (AskOverwrite(system) == 0) {
      Beep(system);
      return StatusDeclined;
    }
  }
  // The conversion puts its output in the old file's place only once it is
  // complete; until then the old file stays as it is.

  // Looked at before the conversion, whose end closes it.
  const bool output_closed =
      run.out.standard && StandardKind(system, FileAccess::Write) == Standard::Missing;
  win::DWORD error = 0;
  ConversionOutcome outcome = ConversionOutcome::OutputFailed;
  try {
    outcome = ConvertFile(system, run.in.text, run.out.text, run.quiet,
                          run.out.standard ? nullptr : &run.checked_out, &error);
  } catch (const std::bad_alloc&) {
    // Memory the conversion could not have: a failed conversion, whose
    // output was never committed.
    error = win::ERROR_NOT_ENOUGH_MEMORY;
  }
  for (const Failure& failure : kFailures) {
    if (failure.outcome != outcome) continue;
    // A folder refuses to be opened as a file with "access denied".
    const bool output = outcome == ConversionOutcome::OutputFailed;
    if (output && output_closed) {
      run.cause = "standard output is closed";
    } else if (output && !run.out.standard && LookUp(system, run.out_wide).folder) {
      run.cause = "it is a folder";
    } else {
      run.cause = CauseOf(error);
    }
    return Refuse(run, failure.refusal);
  }
  return StatusOk;
}
