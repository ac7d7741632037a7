#include "pty_harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// What the stand-in shell tells the test about the program.
struct Event {
  // The struct crosses the pipe as raw bytes. Both ends come from one process image by fork, so
  // size and padding agree.
  char kind;  // 'P' started (value: pid), 'E' exec failed (errno), 'S' stopped,
              // 'C' continued, 'X' ended (value: wait status)
  int value;
};

// Stops at 0 because poll takes a negative timeout as "wait for ever". Part milliseconds are cut,
// so a deadline 0.9 ms away already counts as reached.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Each byte after the first carries six bits of the character. U+00E9 takes the two-byte branch:
// 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
void PutUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A blank cell is a space; the right half of a wide character adds nothing.
void PutCell(std::string& out, const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) {
    out += ' ';
    return;
  }
  // Must come before the loop, which would encode the marker as if it were a character.
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) return;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    PutUtf8(out, cell.chars[i]);
  }
}

// Turns a row of blank cells into an empty string, which Screen relies on to find the last used
// row. Spaces the program wrote at the end of a row are lost with them.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The caller passes is_default because libvterm has separate tests for foreground and background.
// It is asked first, since a default colour still carries an index or RGB value. Pure red becomes
// kRgb | 0xFF0000.
int Colour(const VTermColor& colour, bool is_default) {
  if (is_default) return kDefault;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return kRgb | (colour.rgb.red << 16) | (colour.rgb.green << 8) | colour.rgb.blue;
}

// Used by the shell and by the program's process before its exec, both on the same pipe. An event
// is far smaller than PIPE_BUF, so two writers cannot mix their bytes.
void WriteEvent(int fd, char kind, int value) {
  Event event{kind, value};
  ssize_t ignored = write(fd, &event, sizeof event);
  (void)ignored;
}

// The child side: a session with the terminal, the program as its
// foreground job. Only async-signal-safe calls after the fork.
[[noreturn]] void RunShell(int slave, int events, int control, bool controlling, char* const* argv,
                           char* const* envp, const char* cwd, const char* in_file,
                           const char* out_file, const char* err_file,
                           const std::string& stop_message) {
  // A terminal can only be made the controlling one by a session leader that has none yet, so the
  // new session comes first.
  setsid();
  if (controlling) ioctl(slave, TIOCSCTTY, 0);
  signal(SIGTTOU, SIG_IGN);  // so the shell may take the terminal back
  pid_t program = fork();
  if (program == 0) {
    // Both this process and the shell set the group and the foreground job, since either may run
    // first after the fork. Whichever comes second merely repeats it.
    setpgid(0, 0);
    // The new group is still in the background here, so this call would raise SIGTTOU. It works
    // because the ignored signal is inherited from the shell, and so it must stay ahead of the
    // reset to SIG_DFL below.
    if (controlling) tcsetpgrp(slave, getpid());
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals survive an exec, so without this and the loop below the program
    // would inherit the test runner's settings and the shell's ignored SIGTTOU.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The redirections are opened before chdir, so a relative name is looked up from the test's
    // own folder, not from the program's.
    int in = in_file[0] != '\0' ? open(in_file, O_RDONLY) : slave;
    int out = out_file[0] != '\0' ? open(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0644) : slave;
    int err = err_file[0] != '\0' ? open(err_file, O_WRONLY | O_CREAT | O_TRUNC, 0644) : slave;
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (cwd[0] != '\0' && chdir(cwd) != 0)) {
      WriteEvent(events, 'E', errno);
      _exit(127);
    }
    close(control);
    execvpe(argv[0], argv, envp);
    // Reached only when the exec failed, as a successful one closes the events pipe through its
    // close-on-exec flag. The shell still reports the end of this process, with status 127.
    WriteEvent(events, 'E', errno);
    _exit(127);
  }
  if (program < 0) {
    WriteEvent(events, 'E', errno);
    _exit(127);
  }
  setpgid(program, program);
  if (controlling) tcsetpgrp(slave, program);
  WriteEvent(events, 'P', program);
  for (;;) {
    // The 5 ms timeout is also the pause between two looks at the program's state, so a stop or an
    // end is noticed without SIGCHLD handling.
    pollfd wait_for{control, POLLIN, 0};
    if (poll(&wait_for, 1, 5) > 0) {
      char command = 0;
      ssize_t got = read(control, &command, 1);
      if (got <= 0) {  // the test is gone: so is the program
        // A read of 0 means that the last write end of the control pipe is closed. The group is
        // killed first, then the process itself in case it moved to another group.
        kill(-program, SIGKILL);
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        _exit(0);
      }
      // Acts like a shell's "fg": the terminal is handed over before SIGCONT, or the program could
      // be stopped again the moment it touched the terminal.
      if (command == 'f') {
        if (controlling) tcsetpgrp(slave, program);
        kill(-program, SIGCONT);
      }
    }
    int status = 0;
    pid_t got = waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (got != program) continue;
    if (WIFSTOPPED(status)) {
      // The shell takes the terminal back and prints its message before it sends the event, so the
      // message is already in the terminal when the test learns of the stop.
      if (controlling) tcsetpgrp(slave, getpgrp());
      ssize_t ignored = write(slave, stop_message.data(), stop_message.size());
      (void)ignored;
      WriteEvent(events, 'S', status);
    } else if (WIFCONTINUED(status)) {
      WriteEvent(events, 'C', 0);
    } else {
      // The raw wait status is passed on, and ExitCode and TermSignal decode it. The shell then
      // ends, which closes its end of the events pipe.
      WriteEvent(events, 'X', status);
      _exit(0);
    }
  }
}

}  // namespace

// libvterm's callbacks, with access to the run's records.
struct ScreenEvents {
  // Runs inside vterm_input_write, so on_change_ can see states of the screen that last only for
  // part of one chunk of output.
  static int Damage(VTermRect, void* user) {
    auto* run = static_cast<PtyRun*>(user);
    if (run->on_change_) run->on_change_();
    return 1;
  }
  // Bytes are handled in order, so the copy shows the screen as it stood when the bell rang,
  // without the text that followed.
  static int Bell(void* user) {
    auto* run = static_cast<PtyRun*>(user);
    run->bells_.push_back(run->Screen());
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* run = static_cast<PtyRun*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) run->cursor_visible_ = value->boolean != 0;
    if ((prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) && value->string != nullptr) {
      run->titles_.emplace_back(value->string);
    }
    return 1;
  }
  // Called with a row that scrolls off the top; the oldest line is first in scrollback_.
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* run = static_cast<PtyRun*>(user);
    std::string line;
    for (int col = 0; col < cols; ++col) PutCell(line, cells[col]);
    run->scrollback_.push_back(TrimRight(line));
    return 1;
  }
  // Receives libvterm's replies to queries, such as a cursor position report. They are only
  // collected here, and WriteAnswers sends them once the chunk is drawn.
  static void Output(const char* bytes, size_t length, void* user) {
    static_cast<PtyRun*>(user)->answers_.append(bytes, length);
  }
};

namespace {

const VTermScreenCallbacks kScreenCallbacks = {
    ScreenEvents::Damage,    // damage
    nullptr,                 // moverect
    nullptr,                 // movecursor
    ScreenEvents::TermProp,  // settermprop
    ScreenEvents::Bell,      // bell
    nullptr,                 // resize
    ScreenEvents::PushLine,  // sb_pushline
    nullptr,                 // sb_popline
};

}  // namespace

// Set and Unset keep a name in at most one of the two lists, so the last call for a name decides.
RunOptions& RunOptions::Set(const std::string& name, const std::string& value) {
  std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
  std::erase(unset, name);
  env.emplace_back(name, value);
  return *this;
}

RunOptions& RunOptions::Unset(const std::string& name) {
  std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
  if (std::find(unset.begin(), unset.end(), name) == unset.end()) unset.push_back(name);
  return *this;
}

std::vector<std::string> Argv(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

PtyRun::PtyRun(const RunOptions& options) : rows_(options.rows), cols_(options.columns) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  if (!options.charset.empty()) {
    iconv_t from = iconv_open("UTF-8", options.charset.c_str());
    if (from == reinterpret_cast<iconv_t>(-1)) {
      error_ = "iconv does not know " + options.charset;
      return;
    }
    from_charset_ = from;
  }
  vterm_output_set_callback(vt_, ScreenEvents::Output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);
  // Text already on the screen when the program starts. It goes straight to libvterm, so it is
  // UTF-8 whatever the charset, and replies it provokes are dropped because the program did not
  // ask for them.
  if (!options.before.empty()) {
    vterm_input_write(vt_, options.before.data(), options.before.size());
    answers_.clear();
  }
  if (error_.empty()) Start(options);
}

void PtyRun::Start(const RunOptions& options) {
  if (options.argv.empty()) {
    error_ = "no program given";
    return;
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    error_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // The test keeps the slave open as well. That keeps the terminal alive after the program ends,
  // so its modes, unread input and late output can still be reached.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Feed reads until nothing is left, which would block for ever on a quiet terminal without this
  // flag.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // A user's everyday settings, whatever the pseudo-terminal's defaults.
  termios modes{};
  tcgetattr(slave_, &modes);
  modes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  modes.c_iflag |= ICRNL | IXON;
  if (options.charset.empty()) modes.c_iflag |= IUTF8;
  modes.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave_, TCSANOW, &modes);
  // Read back instead of copied, so later comparisons use what the terminal really accepted.
  tcgetattr(slave_, &initial_modes_);

  int event_pipe[2];
  int control_pipe[2];
  if (pipe2(event_pipe, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  if (pipe2(control_pipe, O_CLOEXEC) != 0) {
    close(event_pipe[0]);
    close(event_pipe[1]);
    error_ = "pipe";
    return;
  }

  // Everything the child needs, built before the fork.
  std::vector<std::string> env_strings;
  // Inherited entries are kept unless the options set or unset their name, so a name that is set
  // does not occur twice.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const auto& gone : options.unset) dropped = dropped || name == gone;
    for (const auto& [set, value] : options.env) dropped = dropped || name == set;
    if (!dropped) env_strings.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into the strings of env_strings, which must not grow or change from here
  // on. The same holds for arg_strings below.
  for (auto& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = options.argv;
  std::vector<char*> argv;
  for (auto& text : arg_strings) argv.push_back(text.data());
  argv.push_back(nullptr);

  shell_ = fork();
  if (shell_ == 0) {
    close(master_);
    close(event_pipe[0]);
    // If the shell kept this write end, it would hold its own control pipe open and never see that
    // the test is gone.
    close(control_pipe[1]);
    RunShell(slave_, event_pipe[1], control_pipe[0], options.controlling_terminal, argv.data(),
             envp.data(), options.cwd.c_str(), options.stdin_file.c_str(),
             options.stdout_file.c_str(), options.stderr_file.c_str(), options.stop_message);
  }
  // Likewise the test gives up its copy of the write end, so that the pipe reports a hang-up once
  // the shell has ended.
  close(event_pipe[1]);
  close(control_pipe[0]);
  events_ = event_pipe[0];
  control_ = control_pipe[1];
  if (shell_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  // The constructor returns only after the start, an error or kWaitMs, so that Signal has a
  // process to send to from the first call on.
  while (program_ < 0 && error_.empty() && !exited_ && MsLeft(deadline) > 0) {
    pollfd wait_for{events_, POLLIN, 0};
    if (poll(&wait_for, 1, MsLeft(deadline)) > 0) ReadEvents();
  }
  if (program_ < 0 && error_.empty()) error_ = "the program did not start";
}

PtyRun::~PtyRun() {
  if (program_ > 0 && !exited_) {
    kill(-program_, SIGKILL);
    kill(program_, SIGKILL);
  }
  // Closing the pipe is the request to end. The shell gets 2 seconds for it and is then killed,
  // and it is waited for in either case so that no zombie remains.
  if (control_ >= 0) close(control_);  // the shell ends with its job
  if (shell_ > 0) {
    auto deadline = Clock::now() + std::chrono::milliseconds(2000);
    while (waitpid(shell_, nullptr, WNOHANG) == 0) {
      if (MsLeft(deadline) == 0) {
        kill(shell_, SIGKILL);
        waitpid(shell_, nullptr, 0);
        break;
      }
      usleep(2000);
    }
  }
  for (int fd : {master_, slave_, events_}) {
    if (fd >= 0) close(fd);
  }
  vterm_free(vt_);
  if (from_charset_ != nullptr) iconv_close(static_cast<iconv_t>(from_charset_));
}

// Takes all events waiting now. The pipe is a blocking one, so each read is preceded by a poll
// that does not wait.
void PtyRun::ReadEvents() {
  Event event{};
  while (true) {
    pollfd ready{events_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) return;
    if (read(events_, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) return;
    switch (event.kind) {
      case 'P':
        program_ = event.value;
        break;
      case 'E':
        error_ = std::string("cannot run the program: ") + std::strerror(event.value);
        break;
      case 'S':
        stopped_ = true;
        status_ = event.value;
        break;
      case 'C':
        stopped_ = false;
        break;
      case 'X':
        exited_ = true;
        stopped_ = false;
        status_ = event.value;
        break;
    }
  }
}

// Sends the queue to the program as if typed. The master does not block, so a write may be partial
// or refused with EAGAIN; what is still unsent after kWaitMs is discarded.
void PtyRun::WriteAnswers() {
  size_t done = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
  while (done < answers_.size() && MsLeft(deadline) > 0) {
    ssize_t put = write(master_, answers_.data() + done, answers_.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      break;
    } else {
      pollfd ready{master_, POLLOUT, 0};
      poll(&ready, 1, 10);
    }
  }
  answers_.clear();
}

// One round of work: waits up to timeout_ms, draws what came and takes over events. It returns
// true if anything arrived, which callers use to tell silence from progress.
bool PtyRun::Feed(int timeout_ms) {
  if (master_ < 0) return false;
  pollfd ready[2] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}};
  const int polled = poll(ready, events_ >= 0 ? 2 : 1, timeout_ms);
  // A read is tried even when poll saw nothing: a read, unlike poll, takes
  // what the terminal still has on its way from the program, which a
  // loaded machine can hold back for long.
  bool any = false;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) break;
    any = true;
    output_.append(buffer, static_cast<size_t>(got));
    Render(buffer, static_cast<size_t>(got));
    // Sent after each chunk, since a program that asked for the cursor position may write nothing
    // more until it has the reply.
    WriteAnswers();
  }
  if (polled <= 0) return any;
  if (events_ >= 0 && ready[1].revents != 0) {
    bool was_exited = exited_;
    ReadEvents();
    // A hang-up with no data means that every event has been read. If data was there too, the pipe
    // is closed in a later round.
    if (!(ready[1].revents & POLLIN)) {  // the stand-in shell is gone
      close(events_);
      events_ = -1;
      if (!exited_) {
        exited_ = true;
        if (error_.empty()) error_ = "the stand-in shell ended early";
      }
    }
    any = true;
    // Everything the program wrote went into the terminal before it ended,
    // but a loaded machine can take long to pass it on. A mark written into
    // the terminal now comes out behind all of it: once the mark is read,
    // nothing is left on the way.
    if (exited_ && !was_exited) {
      // An APC string, which terminals do not print. It holds no newline, so the terminal's output
      // processing passes it on unchanged, and it is cut out before anything is drawn.
      static constexpr std::string_view kMark = "\x1b_pty-harness: the end\x1b\\";
      const auto take = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        output_.append(bytes);
        Render(bytes.data(), bytes.size());
        WriteAnswers();
      };
      if (slave_ >= 0 &&
          write(slave_, kMark.data(), kMark.size()) == static_cast<ssize_t>(kMark.size())) {
        std::string pending;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (MsLeft(deadline) > 0) {
          pollfd readable{master_, POLLIN, 0};
          poll(&readable, 1, std::min(MsLeft(deadline), 20));
          const ssize_t got = read(master_, buffer, sizeof buffer);
          if (got > 0) pending.append(buffer, static_cast<size_t>(got));
          const size_t at = pending.find(kMark);
          if (at != std::string::npos) {
            take(std::string_view(pending).substr(0, at));
            pending.erase(0, at + kMark.size());
            break;
          }
          // What cannot begin the mark is shown at once.
          if (pending.size() >= kMark.size()) {
            // The last 23 bytes are held back, one fewer than the mark's 24, because a read may
            // end inside it. Of 100 pending bytes 77 are shown, and a split mark is still found
            // when its rest arrives.
            const size_t shown = pending.size() - (kMark.size() - 1);
            take(std::string_view(pending).substr(0, shown));
            pending.erase(0, shown);
          }
        }
        // Draws what is left: bytes behind the mark, or the held-back tail if the deadline passed
        // without it.
        take(pending);
      } else {
        // Without a mark the fallback is to read until 50 ms pass in silence. The inner calls find
        // exited_ already set, so they do not enter this branch again.
        while (Feed(50)) {
        }
      }
    }
  }
  return any;
}

// A terminal set to a legacy character set: its bytes become characters
// before libvterm, which takes UTF-8, sees them.
void PtyRun::Render(const char* bytes, size_t length) {
  if (from_charset_ == nullptr) {
    vterm_input_write(vt_, bytes, length);
    return;
  }
  undecoded_.append(bytes, length);
  std::string text;
  char* in = undecoded_.data();
  size_t in_left = undecoded_.size();
  while (in_left > 0) {
    char decoded[4096];
    char* out = decoded;
    size_t out_left = sizeof decoded;
    size_t done = iconv(static_cast<iconv_t>(from_charset_), &in, &in_left, &out, &out_left);
    text.append(decoded, static_cast<size_t>(out - decoded));
    if (done != static_cast<size_t>(-1)) continue;
    // In code page 932 the bytes 83 65 are one character. If a chunk ends after 83, that byte
    // stays in undecoded_ and is decoded together with the next chunk.
    if (errno == EINVAL) break;  // the rest comes with the next bytes
    if (errno == EILSEQ) {
      // A byte that fits no character shows as U+FFFD and is skipped alone, so decoding resumes at
      // the next one. A full output buffer is the remaining error and just leads to another turn
      // of the loop.
      text += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  undecoded_.erase(0, undecoded_.size() - in_left);
  vterm_input_write(vt_, text.data(), text.size());
}

// Lasts the full time even if the program ends, as Feed returns early whenever something arrives.
void PtyRun::Pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (MsLeft(deadline) > 0) Feed(MsLeft(deadline));
}

void PtyRun::Resize(int columns, int rows) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  rows_ = rows;
  cols_ = columns;
  // The model is resized before the terminal, because the ioctl sends SIGWINCH and the program's
  // redrawing must meet the new size.
  vterm_set_size(vt_, rows, columns);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

bool PtyRun::WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (MsLeft(deadline) == 0) return false;
    // Noted before Feed, so the round in which the end is learned is followed by at least one
    // more. Once a round after the end brings nothing, the condition is decided without using up
    // the timeout.
    bool was_exited = exited_;
    if (!Feed(std::min(MsLeft(deadline), 20)) && was_exited) {
      return done();  // nothing more will come
    }
  }
  return true;
}

// Searches the present screen, where rows are joined by newlines: text that wraps onto a second
// row, or was erased or scrolled away, is not found.
bool PtyRun::WaitForText(std::string_view text, int timeout_ms) {
  return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, timeout_ms);
}

bool PtyRun::WaitForExit(int timeout_ms) {
  return WaitUntil([&] { return exited_; }, timeout_ms);
}

bool PtyRun::WaitForStop(int timeout_ms) {
  return WaitUntil([&] { return stopped_; }, timeout_ms);
}

void PtyRun::Continue() {
  // Cleared at once, without waiting for the shell's event, so that a WaitForStop right after this
  // waits for a new stop.
  stopped_ = false;
  char command = 'f';
  if (control_ >= 0) {
    ssize_t ignored = write(control_, &command, 1);
    (void)ignored;
  }
}

// Shares the queue with libvterm's replies, so the order is kept. The bytes pass through the
// terminal's input settings: "\x03" raises SIGINT in the everyday modes and is a plain key in raw
// mode.
void PtyRun::Send(std::string_view bytes) {
  answers_.append(bytes);
  WriteAnswers();
}

void PtyRun::Signal(int signal) {
  // Goes to the program alone, not to its group. After the end nothing is sent, since the process
  // number may belong to another process by then.
  if (program_ > 0 && !exited_) kill(program_, signal);
}

// Gives -1 while the program runs or is stopped, and also when a signal ended it; TermSignal tells
// that case apart.
int PtyRun::ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

int PtyRun::TermSignal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

// Positions in the text are not columns: a wide character fills two cells but adds one character,
// of three bytes for most CJK text.
std::string PtyRun::Row(int row) const {
  std::string line;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    PutCell(line, cell);
  }
  return TrimRight(line);
}

std::vector<std::string> PtyRun::Rows() const {
  std::vector<std::string> rows;
  for (int row = 0; row < rows_; ++row) rows.push_back(Row(row));
  return rows;
}

// Blank rows are dropped only at the end; those between texts stay as empty lines. An empty screen
// gives "".
std::string PtyRun::Screen() const {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += '\n';
    text += rows[i];
  }
  return text;
}

Cell PtyRun::CellAt(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
  Cell result;
  // A cell never written has empty text here, while Row shows it as a space, so a test can tell an
  // untouched cell from a written blank.
  if (cell.chars[0] != 0) PutCell(result.text, cell);
  result.width = cell.width;
  result.fg = Colour(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
  result.bg = Colour(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  return result;
}

int PtyRun::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int PtyRun::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

std::string PtyRun::TakeUnreadInput() {
  std::string bytes;
  termios modes{};
  // Reads from the slave as a program would, and so removes the input. While the program still
  // runs, this would take keys meant for it.
  if (slave_ < 0 || tcgetattr(slave_, &modes) != 0) return bytes;
  // Out of the line mode a line not yet ended can be read too, and with
  // VMIN and VTIME at 0 a read gives what is there without waiting.
  termios now = modes;
  now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  now.c_cc[VMIN] = 0;
  now.c_cc[VTIME] = 0;
  // TCSANOW leaves the input queue alone; TCSAFLUSH would throw away the very bytes to be read.
  if (tcsetattr(slave_, TCSANOW, &now) != 0) return bytes;
  char buffer[256];
  ssize_t n;
  while ((n = read(slave_, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  // Puts the modes back, so a later call of Modes still reports what the program left behind.
  tcsetattr(slave_, TCSANOW, &modes);
  return bytes;
}

termios PtyRun::Modes() const {
  termios modes{};
  if (slave_ >= 0) tcgetattr(slave_, &modes);
  return modes;
}

std::string PtyRun::Describe() const {
  std::ostringstream text;
  text << "screen " << cols_ << "x" << rows_ << ", cursor row " << CursorRow() << " col "
       << CursorCol() << ", ";
  // An error comes first, since the exit state says little when the program never started
  // properly.
  if (!error_.empty())
    text << "error: " << error_;
  else if (!exited_)
    text << (stopped_ ? "stopped" : "still running");
  else if (WIFEXITED(status_))
    text << "exit status " << WEXITSTATUS(status_);
  else if (WIFSIGNALED(status_))
    text << "killed by signal " << WTERMSIG(status_);
  text << "\n";
  std::vector<std::string> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i)
    text << (i < 10 ? " " : "") << i << "|" << rows[i] << "\n";
  return text.str();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/wexlor-e2e-XXXXXX";
  // mkdtemp replaces the X's in place. If it fails, path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used so that a failed removal does not throw from a
  // destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, std::string_view bytes) const {
  // Replaces a file that exists. The temporary stream closes at the end of the statement, so the
  // bytes are in the file before a program is started on it.
  std::ofstream(File(name), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as "", just like an empty one; whether it exists has to be
// asked separately.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace e2e
