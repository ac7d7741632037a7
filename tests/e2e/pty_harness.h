// Runs a program in a pseudo-terminal and shows what a user would see: the
// program's output is rendered by libvterm, whose answers (a cursor
// position report, for instance) go back to the program like a real
// terminal's. Every wait has a time-out and the program is killed when the
// run object goes away, so a test can fail but never hang.
//
// The program runs the way a shell runs a job: in a session of its own with
// the pseudo-terminal as its controlling terminal, in its own process group
// in the foreground, below a small stand-in for the shell that takes the
// terminal back when the job stops and hands it over again on Continue().
// Core dumps are off, so a test that kills the program leaves no file.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

constexpr int kWaitMs = 5000;  // the default time-out of every wait

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // The environment is the test's own, without `unset`, plus `env`.
  std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"},
                                                          {"LC_ALL", "C.UTF-8"}};
  std::vector<std::string> unset = {"NO_COLOR", "LANG", "LC_CTYPE"};
  std::string cwd;                   // empty: the test's own
  std::string stdin_file;            // empty: the terminal
  std::string stdout_file;           // empty: the terminal; created or truncated
  std::string stderr_file;           // likewise
  bool controlling_terminal = true;  // false: a session without one
  int columns = 80;
  int rows = 24;
  // The terminal's character set, as iconv names it; empty: UTF-8.
  std::string charset;
  std::string before;  // bytes shown on the screen before the start
  // What the stand-in shell writes on the terminal when the job stops, as
  // a shell reports a stopped job and prompts again.
  std::string stop_message;

  RunOptions& Set(const std::string& name, const std::string& value);
  RunOptions& Unset(const std::string& name);
};

// A colour as libvterm holds it: kDefault for the terminal's default,
// 0-255 for a palette index, kRgb | 0xRRGGBB for a direct colour.
constexpr int kDefault = -1;
constexpr int kRgb = 0x1000000;

struct Cell {
  std::string text;  // UTF-8; empty for a blank cell
  int width = 1;
  int fg = kDefault;
  int bg = kDefault;
};

class PtyRun {
 public:
  explicit PtyRun(const RunOptions& options);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Why the program could not be started; empty when it was.
  const std::string& error() const { return error_; }

  // Types bytes on the terminal's keyboard.
  void Send(std::string_view bytes);
  void Signal(int signal);  // to the program's process group

  // Each pumps the program's output into the screen until its condition
  // holds or the time runs out, and says whether the condition holds.
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kWaitMs);
  bool WaitForText(std::string_view text, int timeout_ms = kWaitMs);
  bool WaitForExit(int timeout_ms = kWaitMs);
  bool WaitForStop(int timeout_ms = kWaitMs);
  // Brings a stopped program back into the foreground, as `fg` does.
  void Continue();
  // Renders what has arrived within `ms`.
  void Pump(int ms);
  // Called each time a cell of the screen changes as the output is
  // rendered, so that a test sees every state the screen passes through,
  // also one that a single read of the terminal both brings and takes away.
  void OnChange(std::function<void()> watch) { on_change_ = std::move(watch); }
  // Gives the terminal a new size, as a window resized by the user.
  void Resize(int columns, int rows);

  bool exited() const { return exited_; }
  bool stopped() const { return stopped_; }
  int status() const { return status_; }  // the wait status, as a shell sees it
  int ExitCode() const;                   // -1 unless the program exited normally
  int TermSignal() const;                 // 0 unless a signal ended the program

  // The screen: rows as UTF-8 with trailing blanks cut.
  std::string Row(int row) const;
  std::vector<std::string> Rows() const;
  std::string Screen() const;  // the rows joined by newlines, trailing empty rows cut
  Cell CellAt(int row, int col) const;
  int CursorRow() const;
  int CursorCol() const;
  // One entry per bell: the screen at the moment the bell rang.
  const std::vector<std::string>& bells() const { return bells_; }
  // Rows that scrolled off the top, oldest first.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Window and icon titles the program set.
  const std::vector<std::string>& titles() const { return titles_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Every byte the program wrote to the terminal.
  const std::string& output() const { return output_; }

  // The terminal's settings now (they outlive the program) and before the
  // program started.
  termios Modes() const;
  const termios& initial_modes() const { return initial_modes_; }
  // Takes the bytes typed on the terminal that nobody has read yet.
  std::string TakeUnreadInput();

  // The screen, cursor and status, for a failure message.
  std::string Describe() const;

 private:
  void Start(const RunOptions& options);
  bool Feed(int timeout_ms);
  void ReadEvents();
  void WriteAnswers();
  void Render(const char* bytes, size_t length);
  friend struct ScreenEvents;

  std::string error_;
  int master_ = -1;
  int slave_ = -1;    // kept open so the terminal outlives the program
  int events_ = -1;   // from the stand-in shell
  int control_ = -1;  // to the stand-in shell
  pid_t shell_ = -1;
  pid_t program_ = -1;
  bool exited_ = false;
  bool stopped_ = false;
  int status_ = 0;
  termios initial_modes_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 0;
  int cols_ = 0;
  std::string answers_;           // libvterm's replies, not yet sent
  void* from_charset_ = nullptr;  // iconv_t to UTF-8, for a legacy charset
  std::string undecoded_;         // the start of a character still to come
  std::string output_;
  std::vector<std::string> bells_;
  std::vector<std::string> scrollback_;
  std::vector<std::string> titles_;
  bool cursor_visible_ = true;
  std::function<void()> on_change_;
};

// `argv` with the program's path in front.
std::vector<std::string> Argv(const std::string& program, std::vector<std::string> args);

// A file for a test, removed with its folder when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, std::string_view bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace e2e
